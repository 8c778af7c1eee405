# The grid's adapter over HomeActivity.apps: one cell per entry, an icon over
# its label.

.class final Lapp/orvane/home/AppGrid;
.super Landroid/widget/BaseAdapter;
.source "AppGrid.smali"


.field private final home:Lapp/orvane/home/HomeActivity;


.method constructor <init>(Lapp/orvane/home/HomeActivity;)V
    .locals 0

    invoke-direct {p0}, Landroid/widget/BaseAdapter;-><init>()V
    iput-object p1, p0, Lapp/orvane/home/AppGrid;->home:Lapp/orvane/home/HomeActivity;
    return-void
.end method


.method public getCount()I
    .locals 1

    iget-object v0, p0, Lapp/orvane/home/AppGrid;->home:Lapp/orvane/home/HomeActivity;
    iget-object v0, v0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;
    invoke-virtual {v0}, Ljava/util/ArrayList;->size()I
    move-result v0
    return v0
.end method


.method public getItem(I)Ljava/lang/Object;
    .locals 1

    iget-object v0, p0, Lapp/orvane/home/AppGrid;->home:Lapp/orvane/home/HomeActivity;
    iget-object v0, v0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;
    invoke-virtual {v0, p1}, Ljava/util/ArrayList;->get(I)Ljava/lang/Object;
    move-result-object v0
    return-object v0
.end method


.method public getItemId(I)J
    .locals 2

    int-to-long v0, p1
    return-wide v0
.end method


# A cell is a vertical linear layout holding an image view (child 0) and a
# text view (child 1); a reused cell keeps both and gets the new entry.
.method public getView(ILandroid/view/View;Landroid/view/ViewGroup;)Landroid/view/View;
    .locals 6

    # v0 = the activity
    iget-object v0, p0, Lapp/orvane/home/AppGrid;->home:Lapp/orvane/home/HomeActivity;
    if-nez p2, :fill_cell

    # v1 = new cell: vertical, children centred horizontally, padding 3/5/3/5
    new-instance v1, Landroid/widget/LinearLayout;
    invoke-direct {v1, v0}, Landroid/widget/LinearLayout;-><init>(Landroid/content/Context;)V
    # LinearLayout.VERTICAL, and Gravity.CENTER_HORIZONTAL (also 1)
    const/4 v2, 0x1
    invoke-virtual {v1, v2}, Landroid/widget/LinearLayout;->setOrientation(I)V
    invoke-virtual {v1, v2}, Landroid/widget/LinearLayout;->setGravity(I)V
    const/4 v2, 0x3
    invoke-virtual {v0, v2}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v2
    const/4 v3, 0x5
    invoke-virtual {v0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    invoke-virtual {v1, v2, v3, v2, v3}, Landroid/view/View;->setPadding(IIII)V

    # Icon: 48 x 48, the platform's default scaling
    new-instance v2, Landroid/widget/ImageView;
    invoke-direct {v2, v0}, Landroid/widget/ImageView;-><init>(Landroid/content/Context;)V
    const/16 v3, 0x30
    invoke-virtual {v0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    new-instance v4, Landroid/widget/LinearLayout$LayoutParams;
    invoke-direct {v4, v3, v3}, Landroid/widget/LinearLayout$LayoutParams;-><init>(II)V
    invoke-virtual {v1, v2, v4}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    # Label: FOREGROUND, 12 sp, centred, one line cut at the end, full cell width, 5 above
    new-instance v2, Landroid/widget/TextView;
    invoke-direct {v2, v0}, Landroid/widget/TextView;-><init>(Landroid/content/Context;)V
    const v3, 0xff111111
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setTextColor(I)V
    const/high16 v3, 0x41400000    # 12.0f
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setTextSize(F)V
    # Gravity.CENTER
    const/16 v3, 0x11
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setGravity(I)V
    const/4 v3, 0x1
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setMaxLines(I)V
    sget-object v3, Landroid/text/TextUtils$TruncateAt;->END:Landroid/text/TextUtils$TruncateAt;
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setEllipsize(Landroid/text/TextUtils$TruncateAt;)V
    # MATCH_PARENT x WRAP_CONTENT
    const/4 v3, -0x1
    const/4 v4, -0x2
    new-instance v5, Landroid/widget/LinearLayout$LayoutParams;
    invoke-direct {v5, v3, v4}, Landroid/widget/LinearLayout$LayoutParams;-><init>(II)V
    const/4 v3, 0x5
    invoke-virtual {v0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    iput v3, v5, Landroid/view/ViewGroup$MarginLayoutParams;->topMargin:I
    invoke-virtual {v1, v2, v5}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    move-object p2, v1

    :fill_cell
    check-cast p2, Landroid/widget/LinearLayout;
    # v1 = icon, v2 = label
    const/4 v1, 0x0
    invoke-virtual {p2, v1}, Landroid/view/ViewGroup;->getChildAt(I)Landroid/view/View;
    move-result-object v1
    check-cast v1, Landroid/widget/ImageView;
    const/4 v2, 0x1
    invoke-virtual {p2, v2}, Landroid/view/ViewGroup;->getChildAt(I)Landroid/view/View;
    move-result-object v2
    check-cast v2, Landroid/widget/TextView;

    # v3 = entry, v4 = package manager
    iget-object v3, v0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;
    invoke-virtual {v3, p1}, Ljava/util/ArrayList;->get(I)Ljava/lang/Object;
    move-result-object v3
    check-cast v3, Landroid/content/pm/ResolveInfo;
    invoke-virtual {v0}, Landroid/content/Context;->getPackageManager()Landroid/content/pm/PackageManager;
    move-result-object v4

    invoke-virtual {v3, v4}, Landroid/content/pm/ResolveInfo;->loadIcon(Landroid/content/pm/PackageManager;)Landroid/graphics/drawable/Drawable;
    move-result-object v5
    invoke-virtual {v1, v5}, Landroid/widget/ImageView;->setImageDrawable(Landroid/graphics/drawable/Drawable;)V
    invoke-virtual {v3, v4}, Landroid/content/pm/ResolveInfo;->loadLabel(Landroid/content/pm/PackageManager;)Ljava/lang/CharSequence;
    move-result-object v5
    invoke-virtual {v2, v5}, Landroid/widget/TextView;->setText(Ljava/lang/CharSequence;)V

    return-object p2
.end method
