# Refreshes the home screen's list on every package broadcast it is
# registered for (added, removed, changed), whatever the action.

.class final Lapp/orvane/home/PackageChanges;
.super Landroid/content/BroadcastReceiver;
.source "PackageChanges.smali"


.field private final home:Lapp/orvane/home/HomeActivity;


.method constructor <init>(Lapp/orvane/home/HomeActivity;)V
    .locals 0

    invoke-direct {p0}, Landroid/content/BroadcastReceiver;-><init>()V
    iput-object p1, p0, Lapp/orvane/home/PackageChanges;->home:Lapp/orvane/home/HomeActivity;
    return-void
.end method


.method public onReceive(Landroid/content/Context;Landroid/content/Intent;)V
    .locals 1

    iget-object v0, p0, Lapp/orvane/home/PackageChanges;->home:Lapp/orvane/home/HomeActivity;
    invoke-virtual {v0}, Lapp/orvane/home/HomeActivity;->refreshApps()V
    return-void
.end method
