# A tap on a grid cell opens the entry at the tapped position.

.class final Lapp/orvane/home/OpenOnTap;
.super Ljava/lang/Object;
.source "OpenOnTap.smali"

.implements Landroid/widget/AdapterView$OnItemClickListener;


.field private final home:Lapp/orvane/home/HomeActivity;


.method constructor <init>(Lapp/orvane/home/HomeActivity;)V
    .locals 0

    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    iput-object p1, p0, Lapp/orvane/home/OpenOnTap;->home:Lapp/orvane/home/HomeActivity;
    return-void
.end method


.method public onItemClick(Landroid/widget/AdapterView;Landroid/view/View;IJ)V
    .locals 2

    iget-object v0, p0, Lapp/orvane/home/OpenOnTap;->home:Lapp/orvane/home/HomeActivity;
    iget-object v1, v0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;
    invoke-virtual {v1, p3}, Ljava/util/ArrayList;->get(I)Ljava/lang/Object;
    move-result-object v1
    check-cast v1, Landroid/content/pm/ResolveInfo;
    invoke-virtual {v0, v1}, Lapp/orvane/home/HomeActivity;->openApp(Landroid/content/pm/ResolveInfo;)V
    return-void
.end method
