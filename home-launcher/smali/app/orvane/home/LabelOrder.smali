# Orders launcher entries by label with a collator. Each comparison loads both
# labels from the package manager as text.

.class final Lapp/orvane/home/LabelOrder;
.super Ljava/lang/Object;
.source "LabelOrder.smali"

.implements Ljava/util/Comparator;


.field private final collator:Ljava/text/Collator;

.field private final packages:Landroid/content/pm/PackageManager;


.method constructor <init>(Ljava/text/Collator;Landroid/content/pm/PackageManager;)V
    .locals 0

    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    iput-object p1, p0, Lapp/orvane/home/LabelOrder;->collator:Ljava/text/Collator;
    iput-object p2, p0, Lapp/orvane/home/LabelOrder;->packages:Landroid/content/pm/PackageManager;
    return-void
.end method


.method public compare(Ljava/lang/Object;Ljava/lang/Object;)I
    .locals 3

    iget-object v0, p0, Lapp/orvane/home/LabelOrder;->packages:Landroid/content/pm/PackageManager;

    check-cast p1, Landroid/content/pm/ResolveInfo;
    invoke-virtual {p1, v0}, Landroid/content/pm/ResolveInfo;->loadLabel(Landroid/content/pm/PackageManager;)Ljava/lang/CharSequence;
    move-result-object v1
    invoke-interface {v1}, Ljava/lang/CharSequence;->toString()Ljava/lang/String;
    move-result-object v1

    check-cast p2, Landroid/content/pm/ResolveInfo;
    invoke-virtual {p2, v0}, Landroid/content/pm/ResolveInfo;->loadLabel(Landroid/content/pm/PackageManager;)Ljava/lang/CharSequence;
    move-result-object v2
    invoke-interface {v2}, Ljava/lang/CharSequence;->toString()Ljava/lang/String;
    move-result-object v2

    iget-object v0, p0, Lapp/orvane/home/LabelOrder;->collator:Ljava/text/Collator;
    invoke-virtual {v0, v1, v2}, Ljava/text/Collator;->compare(Ljava/lang/String;Ljava/lang/String;)I
    move-result v0
    return v0
.end method
