# The home screen: a grid of the user's launchable apps, or a card that explains
# how to install one while there is none. Everything is built in code; the
# package carries no resources. Every framework member used here is listed with
# its API level in home-launcher/FRAMEWORK_API.md (minimum API level 30).

.class public final Lapp/orvane/home/HomeActivity;
.super Landroid/app/Activity;
.source "HomeActivity.smali"


# Colours, all fully opaque (the code loads them as constants).
.field static final BACKGROUND:I = 0xfff7f7f7

.field static final CARD_BG:I = 0xffffffff

.field static final CARD_BORDER:I = 0xffdcdce0

.field static final DIVIDER:I = 0xffebebef

.field static final FOREGROUND:I = 0xff111111

.field static final MUTED:I = 0xff6e6e73


# ArrayList<ResolveInfo>: the launcher entries the grid shows, in display order.
.field final apps:Ljava/util/ArrayList;

.field adapter:Lapp/orvane/home/AppGrid;

.field desktop:Landroid/widget/GridView;

.field emptyState:Landroid/view/View;

.field final packageChanges:Landroid/content/BroadcastReceiver;


.method public constructor <init>()V
    .locals 1

    invoke-direct {p0}, Landroid/app/Activity;-><init>()V

    new-instance v0, Ljava/util/ArrayList;
    invoke-direct {v0}, Ljava/util/ArrayList;-><init>()V
    iput-object v0, p0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;

    new-instance v0, Lapp/orvane/home/PackageChanges;
    invoke-direct {v0, p0}, Lapp/orvane/home/PackageChanges;-><init>(Lapp/orvane/home/HomeActivity;)V
    iput-object v0, p0, Lapp/orvane/home/HomeActivity;->packageChanges:Landroid/content/BroadcastReceiver;

    return-void
.end method


.method protected onCreate(Landroid/os/Bundle;)V
    .locals 7

    invoke-super {p0, p1}, Landroid/app/Activity;->onCreate(Landroid/os/Bundle;)V

    # v6 = BACKGROUND
    const v6, 0xfff7f7f7

    invoke-virtual {p0}, Landroid/app/Activity;->getWindow()Landroid/view/Window;
    move-result-object v0
    invoke-virtual {v0, v6}, Landroid/view/Window;->setNavigationBarColor(I)V

    # v0 = root
    new-instance v0, Landroid/widget/FrameLayout;
    invoke-direct {v0, p0}, Landroid/widget/FrameLayout;-><init>(Landroid/content/Context;)V
    invoke-virtual {v0, v6}, Landroid/view/View;->setBackgroundColor(I)V

    # v1 = the grid
    new-instance v1, Landroid/widget/GridView;
    invoke-direct {v1, p0}, Landroid/widget/GridView;-><init>(Landroid/content/Context;)V
    iput-object v1, p0, Lapp/orvane/home/HomeActivity;->desktop:Landroid/widget/GridView;
    invoke-virtual {v1, v6}, Landroid/view/View;->setBackgroundColor(I)V

    const/16 v2, 0xa
    invoke-virtual {p0, v2}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v2
    const/16 v3, 0x12
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    const/16 v4, 0xc
    invoke-virtual {p0, v4}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v4
    invoke-virtual {v1, v2, v3, v2, v4}, Landroid/view/View;->setPadding(IIII)V

    const/4 v2, 0x0
    invoke-virtual {v1, v2}, Landroid/view/ViewGroup;->setClipToPadding(Z)V

    # GridView.AUTO_FIT
    const/4 v2, -0x1
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setNumColumns(I)V

    const/16 v2, 0x4e
    invoke-virtual {p0, v2}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v2
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setColumnWidth(I)V

    # GridView.STRETCH_COLUMN_WIDTH
    const/4 v2, 0x2
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setStretchMode(I)V

    const/4 v2, 0x0
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setHorizontalSpacing(I)V

    const/16 v2, 0x8
    invoke-virtual {p0, v2}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v2
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setVerticalSpacing(I)V

    new-instance v2, Lapp/orvane/home/AppGrid;
    invoke-direct {v2, p0}, Lapp/orvane/home/AppGrid;-><init>(Lapp/orvane/home/HomeActivity;)V
    iput-object v2, p0, Lapp/orvane/home/HomeActivity;->adapter:Lapp/orvane/home/AppGrid;
    invoke-virtual {v1, v2}, Landroid/widget/GridView;->setAdapter(Landroid/widget/ListAdapter;)V

    new-instance v2, Lapp/orvane/home/OpenOnTap;
    invoke-direct {v2, p0}, Lapp/orvane/home/OpenOnTap;-><init>(Lapp/orvane/home/HomeActivity;)V
    invoke-virtual {v1, v2}, Landroid/widget/AdapterView;->setOnItemClickListener(Landroid/widget/AdapterView$OnItemClickListener;)V

    # ViewGroup.LayoutParams.MATCH_PARENT
    const/4 v3, -0x1
    new-instance v2, Landroid/widget/FrameLayout$LayoutParams;
    invoke-direct {v2, v3, v3}, Landroid/widget/FrameLayout$LayoutParams;-><init>(II)V
    invoke-virtual {v0, v1, v2}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    # The empty state lies over the grid; refreshApps shows one of the two.
    invoke-direct {p0}, Lapp/orvane/home/HomeActivity;->buildEmptyState()Landroid/view/View;
    move-result-object v1
    iput-object v1, p0, Lapp/orvane/home/HomeActivity;->emptyState:Landroid/view/View;
    new-instance v2, Landroid/widget/FrameLayout$LayoutParams;
    invoke-direct {v2, v3, v3}, Landroid/widget/FrameLayout$LayoutParams;-><init>(II)V
    invoke-virtual {v0, v1, v2}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    invoke-virtual {p0, v0}, Landroid/app/Activity;->setContentView(Landroid/view/View;)V

    # The insets controller belongs to the window the root is attached to, so
    # ask for it from the root's queue, which runs once the root is attached.
    new-instance v1, Lapp/orvane/home/HideSystemBars;
    invoke-direct {v1, v0}, Lapp/orvane/home/HideSystemBars;-><init>(Landroid/view/View;)V
    invoke-virtual {v0, v1}, Landroid/view/View;->post(Ljava/lang/Runnable;)Z

    new-instance v1, Landroid/content/IntentFilter;
    invoke-direct {v1}, Landroid/content/IntentFilter;-><init>()V
    const-string v2, "android.intent.action.PACKAGE_ADDED"
    invoke-virtual {v1, v2}, Landroid/content/IntentFilter;->addAction(Ljava/lang/String;)V
    const-string v2, "android.intent.action.PACKAGE_REMOVED"
    invoke-virtual {v1, v2}, Landroid/content/IntentFilter;->addAction(Ljava/lang/String;)V
    const-string v2, "android.intent.action.PACKAGE_CHANGED"
    invoke-virtual {v1, v2}, Landroid/content/IntentFilter;->addAction(Ljava/lang/String;)V
    const-string v2, "package"
    invoke-virtual {v1, v2}, Landroid/content/IntentFilter;->addDataScheme(Ljava/lang/String;)V

    # Context.RECEIVER_NOT_EXPORTED (4) exists from API 33; before that a
    # dynamic receiver has no export flag and 0 is the only defined value.
    const/4 v4, 0x0
    sget v3, Landroid/os/Build$VERSION;->SDK_INT:I
    const/16 v5, 0x21
    if-lt v3, v5, :flags_ready
    const/4 v4, 0x4
    :flags_ready
    iget-object v2, p0, Lapp/orvane/home/HomeActivity;->packageChanges:Landroid/content/BroadcastReceiver;
    invoke-virtual {p0, v2, v1, v4}, Landroid/content/Context;->registerReceiver(Landroid/content/BroadcastReceiver;Landroid/content/IntentFilter;I)Landroid/content/Intent;

    # The list is filled by onResume, before the screen is first drawn.
    return-void
.end method


.method protected onResume()V
    .locals 0

    invoke-super {p0}, Landroid/app/Activity;->onResume()V
    invoke-virtual {p0}, Lapp/orvane/home/HomeActivity;->refreshApps()V
    return-void
.end method


.method protected onDestroy()V
    .locals 1

    iget-object v0, p0, Lapp/orvane/home/HomeActivity;->packageChanges:Landroid/content/BroadcastReceiver;
    invoke-virtual {p0, v0}, Landroid/content/Context;->unregisterReceiver(Landroid/content/BroadcastReceiver;)V
    invoke-super {p0}, Landroid/app/Activity;->onDestroy()V
    return-void
.end method


# Back does nothing on the home screen; the platform's handling is not called.
.method public onBackPressed()V
    .locals 0

    return-void
.end method


# n density-independent pixels in device pixels, halves rounded upwards.
.method dp(I)I
    .locals 2

    invoke-virtual {p0}, Landroid/content/Context;->getResources()Landroid/content/res/Resources;
    move-result-object v0
    invoke-virtual {v0}, Landroid/content/res/Resources;->getDisplayMetrics()Landroid/util/DisplayMetrics;
    move-result-object v0
    iget v0, v0, Landroid/util/DisplayMetrics;->density:F
    int-to-float v1, p1
    mul-float/2addr v1, v0
    invoke-static {v1}, Ljava/lang/Math;->round(F)I
    move-result v0
    return v0
.end method


# Fills apps with the launchable activities of user-installed apps, one per
# package (the first the package manager returns), sorted by label in the
# device locale's collation; equal labels keep the query order.
.method refreshApps()V
    .locals 9

    # v0 = package manager
    invoke-virtual {p0}, Landroid/content/Context;->getPackageManager()Landroid/content/pm/PackageManager;
    move-result-object v0

    new-instance v1, Landroid/content/Intent;
    const-string v2, "android.intent.action.MAIN"
    invoke-direct {v1, v2}, Landroid/content/Intent;-><init>(Ljava/lang/String;)V
    const-string v2, "android.intent.category.LAUNCHER"
    invoke-virtual {v1, v2}, Landroid/content/Intent;->addCategory(Ljava/lang/String;)Landroid/content/Intent;
    const/4 v2, 0x0
    invoke-virtual {v0, v1, v2}, Landroid/content/pm/PackageManager;->queryIntentActivities(Landroid/content/Intent;I)Ljava/util/List;
    # v1 = the query's results (List<ResolveInfo>)
    move-result-object v1

    # v2 = package name -> first kept entry, in insertion order
    new-instance v2, Ljava/util/LinkedHashMap;
    invoke-direct {v2}, Ljava/util/LinkedHashMap;-><init>()V

    # v3 = our own package
    invoke-virtual {p0}, Landroid/content/Context;->getPackageName()Ljava/lang/String;
    move-result-object v3

    # v4 = count, v5 = index
    invoke-interface {v1}, Ljava/util/List;->size()I
    move-result v4
    const/4 v5, 0x0

    :next_entry
    if-ge v5, v4, :entries_done

    # v6 = entry, v7 = its activity, v8 = scratch
    invoke-interface {v1, v5}, Ljava/util/List;->get(I)Ljava/lang/Object;
    move-result-object v6
    check-cast v6, Landroid/content/pm/ResolveInfo;
    iget-object v7, v6, Landroid/content/pm/ResolveInfo;->activityInfo:Landroid/content/pm/ActivityInfo;

    # ApplicationInfo.FLAG_SYSTEM | ApplicationInfo.FLAG_UPDATED_SYSTEM_APP
    iget-object v8, v7, Landroid/content/pm/ComponentInfo;->applicationInfo:Landroid/content/pm/ApplicationInfo;
    iget v8, v8, Landroid/content/pm/ApplicationInfo;->flags:I
    and-int/lit16 v8, v8, 0x81
    if-nez v8, :skip_entry

    # v7 = the entry's package name
    iget-object v7, v7, Landroid/content/pm/PackageItemInfo;->packageName:Ljava/lang/String;
    invoke-virtual {v7, v3}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v8
    if-nez v8, :skip_entry

    invoke-interface {v2, v7}, Ljava/util/Map;->containsKey(Ljava/lang/Object;)Z
    move-result v8
    if-nez v8, :skip_entry
    invoke-interface {v2, v7, v6}, Ljava/util/Map;->put(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;

    :skip_entry
    add-int/lit8 v5, v5, 0x1
    goto :next_entry

    :entries_done
    # v4 = collator of the current default locale, default settings
    invoke-static {}, Ljava/util/Locale;->getDefault()Ljava/util/Locale;
    move-result-object v4
    invoke-static {v4}, Ljava/text/Collator;->getInstance(Ljava/util/Locale;)Ljava/text/Collator;
    move-result-object v4

    # v5 = apps
    iget-object v5, p0, Lapp/orvane/home/HomeActivity;->apps:Ljava/util/ArrayList;
    invoke-virtual {v5}, Ljava/util/ArrayList;->clear()V
    invoke-interface {v2}, Ljava/util/Map;->values()Ljava/util/Collection;
    move-result-object v6
    invoke-virtual {v5, v6}, Ljava/util/ArrayList;->addAll(Ljava/util/Collection;)Z

    # Collections.sort is a stable merge sort.
    new-instance v6, Lapp/orvane/home/LabelOrder;
    invoke-direct {v6, v4, v0}, Lapp/orvane/home/LabelOrder;-><init>(Ljava/text/Collator;Landroid/content/pm/PackageManager;)V
    invoke-static {v5, v6}, Ljava/util/Collections;->sort(Ljava/util/List;Ljava/util/Comparator;)V

    iget-object v6, p0, Lapp/orvane/home/HomeActivity;->adapter:Lapp/orvane/home/AppGrid;
    invoke-virtual {v6}, Landroid/widget/BaseAdapter;->notifyDataSetChanged()V

    # v6 = grid, v7 = empty state; View.VISIBLE = 0, View.GONE = 8
    iget-object v6, p0, Lapp/orvane/home/HomeActivity;->desktop:Landroid/widget/GridView;
    iget-object v7, p0, Lapp/orvane/home/HomeActivity;->emptyState:Landroid/view/View;
    const/4 v1, 0x0
    const/16 v2, 0x8
    invoke-virtual {v5}, Ljava/util/ArrayList;->isEmpty()Z
    move-result v8
    if-eqz v8, :show_grid

    invoke-virtual {v7, v1}, Landroid/view/View;->setVisibility(I)V
    invoke-virtual {v6, v2}, Landroid/view/View;->setVisibility(I)V
    return-void

    :show_grid
    invoke-virtual {v6, v1}, Landroid/view/View;->setVisibility(I)V
    invoke-virtual {v7, v2}, Landroid/view/View;->setVisibility(I)V
    return-void
.end method


# Starts the entry's activity in a task of its own. An app that is gone or
# refuses the start gives a short toast and a fresh list.
.method openApp(Landroid/content/pm/ResolveInfo;)V
    .locals 4

    iget-object v0, p1, Landroid/content/pm/ResolveInfo;->activityInfo:Landroid/content/pm/ActivityInfo;
    new-instance v1, Landroid/content/ComponentName;
    iget-object v2, v0, Landroid/content/pm/PackageItemInfo;->packageName:Ljava/lang/String;
    iget-object v3, v0, Landroid/content/pm/PackageItemInfo;->name:Ljava/lang/String;
    invoke-direct {v1, v2, v3}, Landroid/content/ComponentName;-><init>(Ljava/lang/String;Ljava/lang/String;)V

    new-instance v0, Landroid/content/Intent;
    const-string v2, "android.intent.action.MAIN"
    invoke-direct {v0, v2}, Landroid/content/Intent;-><init>(Ljava/lang/String;)V
    const-string v2, "android.intent.category.LAUNCHER"
    invoke-virtual {v0, v2}, Landroid/content/Intent;->addCategory(Ljava/lang/String;)Landroid/content/Intent;
    invoke-virtual {v0, v1}, Landroid/content/Intent;->setComponent(Landroid/content/ComponentName;)Landroid/content/Intent;
    # Intent.FLAG_ACTIVITY_NEW_TASK | Intent.FLAG_ACTIVITY_RESET_TASK_IF_NEEDED
    const v2, 0x10200000
    invoke-virtual {v0, v2}, Landroid/content/Intent;->setFlags(I)Landroid/content/Intent;

    :try_start
    invoke-virtual {p0, v0}, Landroid/app/Activity;->startActivity(Landroid/content/Intent;)V
    :try_end
    .catch Landroid/content/ActivityNotFoundException; {:try_start .. :try_end} :start_refused
    .catch Ljava/lang/SecurityException; {:try_start .. :try_end} :start_refused

    return-void

    :start_refused
    const-string v0, "无法打开应用"
    # Toast.LENGTH_SHORT
    const/4 v1, 0x0
    invoke-static {p0, v0, v1}, Landroid/widget/Toast;->makeText(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;
    move-result-object v0
    invoke-virtual {v0}, Landroid/widget/Toast;->show()V
    invoke-virtual {p0}, Lapp/orvane/home/HomeActivity;->refreshApps()V
    return-void
.end method


# The card shown while no app is installed: a drop glyph, a title, how to
# install, a rule and a hint where the settings are.
.method private buildEmptyState()Landroid/view/View;
    .locals 7

    # v0 = outer: vertical, children centred both ways, padding 24
    new-instance v0, Landroid/widget/LinearLayout;
    invoke-direct {v0, p0}, Landroid/widget/LinearLayout;-><init>(Landroid/content/Context;)V
    # LinearLayout.VERTICAL
    const/4 v1, 0x1
    invoke-virtual {v0, v1}, Landroid/widget/LinearLayout;->setOrientation(I)V
    # Gravity.CENTER
    const/16 v1, 0x11
    invoke-virtual {v0, v1}, Landroid/widget/LinearLayout;->setGravity(I)V
    const/16 v1, 0x18
    invoke-virtual {p0, v1}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v1
    invoke-virtual {v0, v1, v1, v1, v1}, Landroid/view/View;->setPadding(IIII)V

    # v1 = card: vertical, children centred horizontally
    new-instance v1, Landroid/widget/LinearLayout;
    invoke-direct {v1, p0}, Landroid/widget/LinearLayout;-><init>(Landroid/content/Context;)V
    # LinearLayout.VERTICAL, and Gravity.CENTER_HORIZONTAL (also 1)
    const/4 v2, 0x1
    invoke-virtual {v1, v2}, Landroid/widget/LinearLayout;->setOrientation(I)V
    invoke-virtual {v1, v2}, Landroid/widget/LinearLayout;->setGravity(I)V
    const/16 v2, 0x16
    invoke-virtual {p0, v2}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v2
    const/16 v3, 0x1a
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    invoke-virtual {v1, v2, v3, v2, v2}, Landroid/view/View;->setPadding(IIII)V

    # Card background: CARD_BG, radius 16, dashed 1-wide border in CARD_BORDER (6 on, 4 off)
    new-instance v2, Landroid/graphics/drawable/GradientDrawable;
    invoke-direct {v2}, Landroid/graphics/drawable/GradientDrawable;-><init>()V
    const v3, 0xffffffff
    invoke-virtual {v2, v3}, Landroid/graphics/drawable/GradientDrawable;->setColor(I)V
    const/16 v3, 0x10
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    int-to-float v3, v3
    invoke-virtual {v2, v3}, Landroid/graphics/drawable/GradientDrawable;->setCornerRadius(F)V
    const/4 v3, 0x1
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    const v4, 0xffdcdce0
    const/4 v5, 0x6
    invoke-virtual {p0, v5}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v5
    int-to-float v5, v5
    const/4 v6, 0x4
    invoke-virtual {p0, v6}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v6
    int-to-float v6, v6
    invoke-virtual {v2, v3, v4, v5, v6}, Landroid/graphics/drawable/GradientDrawable;->setStroke(IIFF)V
    invoke-virtual {v1, v2}, Landroid/view/View;->setBackground(Landroid/graphics/drawable/Drawable;)V

    # card: full width, height of its content (MATCH_PARENT, WRAP_CONTENT)
    const/4 v2, -0x1
    const/4 v3, -0x2
    const/4 v4, 0x0
    invoke-static {v0, v1, v2, v3, v4}, Lapp/orvane/home/HomeActivity;->stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V

    # Icon tile: 50 x 50 in FOREGROUND, radius 14, the glyph 26 x 26 centred in it
    new-instance v2, Landroid/widget/FrameLayout;
    invoke-direct {v2, p0}, Landroid/widget/FrameLayout;-><init>(Landroid/content/Context;)V
    new-instance v3, Landroid/graphics/drawable/GradientDrawable;
    invoke-direct {v3}, Landroid/graphics/drawable/GradientDrawable;-><init>()V
    const v4, 0xff111111
    invoke-virtual {v3, v4}, Landroid/graphics/drawable/GradientDrawable;->setColor(I)V
    const/16 v4, 0xe
    invoke-virtual {p0, v4}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v4
    int-to-float v4, v4
    invoke-virtual {v3, v4}, Landroid/graphics/drawable/GradientDrawable;->setCornerRadius(F)V
    invoke-virtual {v2, v3}, Landroid/view/View;->setBackground(Landroid/graphics/drawable/Drawable;)V

    new-instance v3, Lapp/orvane/home/DropIconView;
    invoke-direct {v3, p0}, Lapp/orvane/home/DropIconView;-><init>(Landroid/content/Context;)V
    const/16 v4, 0x1a
    invoke-virtual {p0, v4}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v4
    # Gravity.CENTER
    const/16 v5, 0x11
    new-instance v6, Landroid/widget/FrameLayout$LayoutParams;
    invoke-direct {v6, v4, v4, v5}, Landroid/widget/FrameLayout$LayoutParams;-><init>(III)V
    invoke-virtual {v2, v3, v6}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    const/16 v3, 0x32
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    const/4 v4, 0x0
    invoke-static {v1, v2, v3, v3, v4}, Lapp/orvane/home/HomeActivity;->stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V

    # Title: FOREGROUND, 16 sp, bold, 16 above; v6 = WRAP_CONTENT from here on
    const/4 v6, -0x2
    const-string v2, "拖入 APK 安装应用"
    const v3, 0xff111111
    const/high16 v4, 0x41800000    # 16.0f
    invoke-direct {p0, v2, v3, v4}, Lapp/orvane/home/HomeActivity;->centredText(Ljava/lang/String;IF)Landroid/widget/TextView;
    move-result-object v2
    sget-object v3, Landroid/graphics/Typeface;->DEFAULT_BOLD:Landroid/graphics/Typeface;
    invoke-virtual {v2, v3}, Landroid/widget/TextView;->setTypeface(Landroid/graphics/Typeface;)V
    const/16 v3, 0x10
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    invoke-static {v1, v2, v6, v6, v3}, Lapp/orvane/home/HomeActivity;->stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V

    # Body: MUTED, 12.5 sp, line spacing x1.4, 8 above
    const-string v2, "将安卓安装包（.apk）直接拖进窗口即可安装\n安装完成后应用图标会显示在这里"
    const v3, 0xff6e6e73
    const v4, 0x41480000    # 12.5f
    invoke-direct {p0, v2, v3, v4}, Lapp/orvane/home/HomeActivity;->centredText(Ljava/lang/String;IF)Landroid/widget/TextView;
    move-result-object v2
    const/4 v3, 0x0
    const v4, 0x3fb33333    # 1.4f
    invoke-virtual {v2, v3, v4}, Landroid/widget/TextView;->setLineSpacing(FF)V
    const/16 v3, 0x8
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    invoke-static {v1, v2, v6, v6, v3}, Lapp/orvane/home/HomeActivity;->stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V

    # Rule: DIVIDER, full width, at least one device pixel high, 18 above, 14 below
    new-instance v2, Landroid/view/View;
    invoke-direct {v2, p0}, Landroid/view/View;-><init>(Landroid/content/Context;)V
    const v3, 0xffebebef
    invoke-virtual {v2, v3}, Landroid/view/View;->setBackgroundColor(I)V
    const/4 v3, 0x1
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v4
    invoke-static {v3, v4}, Ljava/lang/Math;->max(II)I
    move-result v4
    const/4 v3, -0x1
    new-instance v5, Landroid/widget/LinearLayout$LayoutParams;
    invoke-direct {v5, v3, v4}, Landroid/widget/LinearLayout$LayoutParams;-><init>(II)V
    const/16 v3, 0x12
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    iput v3, v5, Landroid/view/ViewGroup$MarginLayoutParams;->topMargin:I
    const/16 v3, 0xe
    invoke-virtual {p0, v3}, Lapp/orvane/home/HomeActivity;->dp(I)I
    move-result v3
    iput v3, v5, Landroid/view/ViewGroup$MarginLayoutParams;->bottomMargin:I
    invoke-virtual {v1, v2, v5}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V

    # Hint: MUTED, 11.5 sp, no margins
    const-string v2, "提示：右键桌面右下角托盘图标可打开设置"
    const v3, 0xff6e6e73
    const v4, 0x41380000    # 11.5f
    invoke-direct {p0, v2, v3, v4}, Lapp/orvane/home/HomeActivity;->centredText(Ljava/lang/String;IF)Landroid/widget/TextView;
    move-result-object v2
    const/4 v3, 0x0
    invoke-static {v1, v2, v6, v6, v3}, Lapp/orvane/home/HomeActivity;->stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V

    return-object v0
.end method


# A text view with centred text of the given colour and size in sp.
.method private centredText(Ljava/lang/String;IF)Landroid/widget/TextView;
    .locals 2

    new-instance v0, Landroid/widget/TextView;
    invoke-direct {v0, p0}, Landroid/widget/TextView;-><init>(Landroid/content/Context;)V
    invoke-virtual {v0, p1}, Landroid/widget/TextView;->setText(Ljava/lang/CharSequence;)V
    invoke-virtual {v0, p2}, Landroid/widget/TextView;->setTextColor(I)V
    invoke-virtual {v0, p3}, Landroid/widget/TextView;->setTextSize(F)V
    # Gravity.CENTER
    const/16 v1, 0x11
    invoke-virtual {v0, v1}, Landroid/widget/TextView;->setGravity(I)V
    return-object v0
.end method


# Adds child to a vertical linear layout with the given size and top margin.
.method private static stack(Landroid/widget/LinearLayout;Landroid/view/View;III)V
    .locals 1

    new-instance v0, Landroid/widget/LinearLayout$LayoutParams;
    invoke-direct {v0, p2, p3}, Landroid/widget/LinearLayout$LayoutParams;-><init>(II)V
    iput p4, v0, Landroid/view/ViewGroup$MarginLayoutParams;->topMargin:I
    invoke-virtual {p0, p1, v0}, Landroid/view/ViewGroup;->addView(Landroid/view/View;Landroid/view/ViewGroup$LayoutParams;)V
    return-void
.end method
