# The empty state's glyph: an arrow going down into a tray, drawn in white
# strokes on a 24 x 24 unit box centred in the view.

.class final Lapp/orvane/home/DropIconView;
.super Landroid/view/View;
.source "DropIconView.smali"


.field private final paint:Landroid/graphics/Paint;

# Reused for each figure.
.field private final path:Landroid/graphics/Path;


.method constructor <init>(Landroid/content/Context;)V
    .locals 2

    invoke-direct {p0, p1}, Landroid/view/View;-><init>(Landroid/content/Context;)V

    # Paint.ANTI_ALIAS_FLAG; white strokes with round caps and joins
    new-instance v0, Landroid/graphics/Paint;
    const/4 v1, 0x1
    invoke-direct {v0, v1}, Landroid/graphics/Paint;-><init>(I)V
    const/4 v1, -0x1
    invoke-virtual {v0, v1}, Landroid/graphics/Paint;->setColor(I)V
    sget-object v1, Landroid/graphics/Paint$Style;->STROKE:Landroid/graphics/Paint$Style;
    invoke-virtual {v0, v1}, Landroid/graphics/Paint;->setStyle(Landroid/graphics/Paint$Style;)V
    sget-object v1, Landroid/graphics/Paint$Cap;->ROUND:Landroid/graphics/Paint$Cap;
    invoke-virtual {v0, v1}, Landroid/graphics/Paint;->setStrokeCap(Landroid/graphics/Paint$Cap;)V
    sget-object v1, Landroid/graphics/Paint$Join;->ROUND:Landroid/graphics/Paint$Join;
    invoke-virtual {v0, v1}, Landroid/graphics/Paint;->setStrokeJoin(Landroid/graphics/Paint$Join;)V
    iput-object v0, p0, Lapp/orvane/home/DropIconView;->paint:Landroid/graphics/Paint;

    new-instance v0, Landroid/graphics/Path;
    invoke-direct {v0}, Landroid/graphics/Path;-><init>()V
    iput-object v0, p0, Lapp/orvane/home/DropIconView;->path:Landroid/graphics/Path;

    return-void
.end method


# Unit s = min(width, height) / 24, box origin ((width - 24s) / 2, (height - 24s) / 2).
# The canvas is moved to the origin and scaled by s, so the figures below are
# in box units and the stroke is 1.9 units (1.9s pixels) wide.
.method protected onDraw(Landroid/graphics/Canvas;)V
    .locals 8

    # v0 = width, v1 = height, v2 = s
    invoke-virtual {p0}, Landroid/view/View;->getWidth()I
    move-result v0
    int-to-float v0, v0
    invoke-virtual {p0}, Landroid/view/View;->getHeight()I
    move-result v1
    int-to-float v1, v1
    invoke-static {v0, v1}, Ljava/lang/Math;->min(FF)F
    move-result v2
    const/high16 v3, 0x41c00000    # 24.0f
    div-float/2addr v2, v3

    # v0 = ox, v1 = oy
    mul-float v3, v3, v2
    sub-float/2addr v0, v3
    sub-float/2addr v1, v3
    const/high16 v3, 0x40000000    # 2.0f
    div-float/2addr v0, v3
    div-float/2addr v1, v3

    invoke-virtual {p1}, Landroid/graphics/Canvas;->save()I
    invoke-virtual {p1, v0, v1}, Landroid/graphics/Canvas;->translate(FF)V
    invoke-virtual {p1, v2, v2}, Landroid/graphics/Canvas;->scale(FF)V

    # v0 = paint, v1 = path
    iget-object v0, p0, Lapp/orvane/home/DropIconView;->paint:Landroid/graphics/Paint;
    const v2, 0x3ff33333    # 1.9f
    invoke-virtual {v0, v2}, Landroid/graphics/Paint;->setStrokeWidth(F)V
    iget-object v1, p0, Lapp/orvane/home/DropIconView;->path:Landroid/graphics/Path;

    # Shaft: (12, 4.5) to (12, 14.5)
    invoke-virtual {v1}, Landroid/graphics/Path;->reset()V
    const/high16 v2, 0x41400000    # 12.0f
    const/high16 v3, 0x40900000    # 4.5f
    invoke-virtual {v1, v2, v3}, Landroid/graphics/Path;->moveTo(FF)V
    const/high16 v3, 0x41680000    # 14.5f
    invoke-virtual {v1, v2, v3}, Landroid/graphics/Path;->lineTo(FF)V
    invoke-virtual {p1, v1, v0}, Landroid/graphics/Canvas;->drawPath(Landroid/graphics/Path;Landroid/graphics/Paint;)V

    # Arrow head: (8.5, 11) to (12, 14.5) to (15.5, 11)
    invoke-virtual {v1}, Landroid/graphics/Path;->reset()V
    const/high16 v4, 0x41080000    # 8.5f
    const/high16 v5, 0x41300000    # 11.0f
    invoke-virtual {v1, v4, v5}, Landroid/graphics/Path;->moveTo(FF)V
    invoke-virtual {v1, v2, v3}, Landroid/graphics/Path;->lineTo(FF)V
    const/high16 v4, 0x41780000    # 15.5f
    invoke-virtual {v1, v4, v5}, Landroid/graphics/Path;->lineTo(FF)V
    invoke-virtual {p1, v1, v0}, Landroid/graphics/Canvas;->drawPath(Landroid/graphics/Path;Landroid/graphics/Paint;)V

    # Tray: (5, 16.5) down to (5, 18.2), curve via (5, 19.5) to (6.5, 19.5),
    # across to (17.5, 19.5), curve via (19, 19.5) to (19, 18.2), up to (19, 16.5)
    invoke-virtual {v1}, Landroid/graphics/Path;->reset()V
    const/high16 v2, 0x40a00000    # 5.0f
    const/high16 v3, 0x41840000    # 16.5f
    invoke-virtual {v1, v2, v3}, Landroid/graphics/Path;->moveTo(FF)V
    const v4, 0x4191999a    # 18.2f
    invoke-virtual {v1, v2, v4}, Landroid/graphics/Path;->lineTo(FF)V
    const/high16 v5, 0x419c0000    # 19.5f
    const/high16 v6, 0x40d00000    # 6.5f
    invoke-virtual {v1, v2, v5, v6, v5}, Landroid/graphics/Path;->quadTo(FFFF)V
    const/high16 v6, 0x418c0000    # 17.5f
    invoke-virtual {v1, v6, v5}, Landroid/graphics/Path;->lineTo(FF)V
    const/high16 v7, 0x41980000    # 19.0f
    invoke-virtual {v1, v7, v5, v7, v4}, Landroid/graphics/Path;->quadTo(FFFF)V
    invoke-virtual {v1, v7, v3}, Landroid/graphics/Path;->lineTo(FF)V
    invoke-virtual {p1, v1, v0}, Landroid/graphics/Canvas;->drawPath(Landroid/graphics/Path;Landroid/graphics/Paint;)V

    invoke-virtual {p1}, Landroid/graphics/Canvas;->restore()V
    return-void
.end method
