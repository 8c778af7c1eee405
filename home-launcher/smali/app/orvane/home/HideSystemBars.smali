# Posted to the root view: once the root is attached, hides the status bars and
# asks for dark navigation buttons on the light bar. Without an insets
# controller the bars stay as the theme leaves them.

.class final Lapp/orvane/home/HideSystemBars;
.super Ljava/lang/Object;
.source "HideSystemBars.smali"

.implements Ljava/lang/Runnable;


.field private final root:Landroid/view/View;


.method constructor <init>(Landroid/view/View;)V
    .locals 0

    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    iput-object p1, p0, Lapp/orvane/home/HideSystemBars;->root:Landroid/view/View;
    return-void
.end method


.method public run()V
    .locals 2

    iget-object v0, p0, Lapp/orvane/home/HideSystemBars;->root:Landroid/view/View;
    invoke-virtual {v0}, Landroid/view/View;->getWindowInsetsController()Landroid/view/WindowInsetsController;
    move-result-object v0
    if-eqz v0, :no_controller

    invoke-static {}, Landroid/view/WindowInsets$Type;->statusBars()I
    move-result v1
    invoke-interface {v0, v1}, Landroid/view/WindowInsetsController;->hide(I)V

    # WindowInsetsController.APPEARANCE_LIGHT_NAVIGATION_BARS, as value and mask
    const/16 v1, 0x10
    invoke-interface {v0, v1, v1}, Landroid/view/WindowInsetsController;->setSystemBarsAppearance(II)V

    :no_controller
    return-void
.end method
