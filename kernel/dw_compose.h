/* Pixel composition: the render pass. Per output pixel, each plate's best element, the colour mode's
 * ink model, the background, the clip to the mask shape and the blend with the layer. */
#ifndef DW_COMPOSE_H
#define DW_COMPOSE_H

/* Lines must be cut into segments when any control acts per element. */
DW_FN int dw_segmented(DW_PP P) {
    return (P->rand_pos > 0.0f || P->rand_scale > 0.0f || P->dropout > 0.0f ||
            P->fade_style != DW_FADE_SHRINK || P->edge_size != 1.0f || P->rand_color > 0.0f ||
            P->edge_mix > 0.0f || P->size_var > 0.0f || P->color_mode == DW_CM_ORIGINAL)
               ? 1
               : 0;
}

/* The colour of plate k's element; (orr, og, ob) is the layer's own straight colour at the pixel.
 * Draws 8 and 9 of the element's hash are reserved for this, so the colour choice is independent
 * of the element's position, size and dropout. */
DW_FN void dw_elem_color(DW_PP P, int k, const DW_Hit* hit, float orr, float og, float ob, float* cr,
                         float* cg, float* cb) {
    float r = P->plates[k].ink_r;
    float g = P->plates[k].ink_g;
    float b = P->plates[k].ink_b;
    if (P->color_mode == DW_CM_ORIGINAL) {
        DW_F4 tc = hit->tc;
        if (tc.w > 1e-6f) {
            r = tc.x / tc.w;
            g = tc.y / tc.w;
            b = tc.z / tc.w;
        } else {
            r = 0.0f;
            g = 0.0f;
            b = 0.0f;
        }
    } else if (P->color_mode == DW_CM_KNOCKOUT) {
        r = orr;
        g = og;
        b = ob;
    }
    float w = hit->w;
    if (P->edge_mix > 0.0f && w > 0.0f) {
        float m = dw_clamp01(P->edge_mix * w);
        r = dw_mixf(r, P->edge_r, m);
        g = dw_mixf(g, P->edge_g, m);
        b = dw_mixf(b, P->edge_b, m);
    }
    if (P->rand_color > 0.0f && dw_rnd(hit->h, 8u) < P->rand_color * w) {
        int i = (int)(dw_rnd(hit->h, 9u) * 4.0f) & 3;
        r = P->pal_r[i];
        g = P->pal_g[i];
        b = P->pal_b[i];
    }
    *cr = r;
    *cg = g;
    *cb = b;
}

/* What a pixel gathers on its way through the plates: the layer's own pixel and the inks so far. */
typedef struct DW_PxAcc {
    float wx, wy;            /* world position */
    float oa, orr, og, ob;   /* the layer's straight colour and alpha */
    float Mr, Mg, Mb, N;     /* products over the plates: colour and paper left uncovered */
    float kr, kg, kb;        /* knockout colour */
} DW_PxAcc;

/* Start output pixel (ox, oy): its world position and the layer's own pixel; NaN or non-positive
 * alpha counts as empty. */
DW_FN void dw_px_begin(DW_PP P, const DW_G DW_F4* in, int ox, int oy, DW_PxAcc* a) {
    int rx = P->out_x0 + ox;
    int ry = P->out_y0 + oy;
    a->wx = ((float)rx + 0.5f) * P->p2w_x;
    a->wy = ((float)ry + 0.5f) * P->p2w_y;
    a->oa = 0.0f;
    a->orr = 0.0f;
    a->og = 0.0f;
    a->ob = 0.0f;
    int ix = rx - P->in_x0;
    int iy = ry - P->in_y0;
    if (ix >= 0 && ix < P->in_w && iy >= 0 && iy < P->in_h) {
        DW_F4 p = in[iy * P->in_pitch + ix];
        if (p.w > 0.0f) {
            a->oa = dw_fmin(p.w, 1.0f);
            a->orr = dw_clampf(p.z, -10000.0f, 10000.0f);
            a->og = dw_clampf(p.y, -10000.0f, 10000.0f);
            a->ob = dw_clampf(p.x, -10000.0f, 10000.0f);
        }
    }
    a->Mr = 1.0f;
    a->Mg = 1.0f;
    a->Mb = 1.0f;
    a->N = 1.0f;
    a->kr = 0.0f;
    a->kg = 0.0f;
    a->kb = 0.0f;
}

/* Plate k's best element at (wx, wy). */
DW_FN void dw_plate_hit(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy, int seg,
                        DW_Hit* hit) {
    int fam = P->family;
    if (fam == DW_FAM_LINES) {
        dw_eval_lines(P, k, tg, sg, wx, wy, seg, hit);
    } else if (fam == DW_FAM_NOISE) {
        dw_eval_noise(P, k, tg, sg, wx, wy, hit);
    } else if (fam == DW_FAM_VORONOI) {
        dw_eval_voronoi(P, k, tg, sg, wx, wy, hit);
    } else {
        dw_eval_dots(P, k, tg, sg, wx, wy, hit);
    }
}

/* Lay plate k's ink, as its hit says, over what the pixel has so far. */
DW_FN void dw_px_plate(DW_PP P, int k, const DW_Hit* hit, DW_PxAcc* a) {
    int cm = P->color_mode;
    float cov = hit->cov * P->ink_opacity;
    if (P->hard != 0) cov = cov >= 0.5f ? 1.0f : 0.0f;
    if (cov <= 0.0f) return;

    float cr;
    float cg;
    float cb;
    dw_elem_color(P, k, hit, a->orr, a->og, a->ob, &cr, &cg, &cb);
    if (cm == DW_CM_KNOCKOUT) {
        a->kr = cr;
        a->kg = cg;
        a->kb = cb;
    } else if (cm == DW_CM_RGB) {
        /* additive light */
        a->Mr *= 1.0f - cov * cr;
        a->Mg *= 1.0f - cov * cg;
        a->Mb *= 1.0f - cov * cb;
    } else {
        /* subtractive ink: over white paper the product of the inks */
        a->Mr *= 1.0f - cov * (1.0f - cr);
        a->Mg *= 1.0f - cov * (1.0f - cg);
        a->Mb *= 1.0f - cov * (1.0f - cb);
    }
    a->N *= 1.0f - cov;
}

/* The straight B, G, R, A value of the pixel once every plate is laid: the ink layer over the
 * background, clipped to the mask shape and blended with the layer. */
DW_FN DW_F4 dw_px_end(DW_PP P, const DW_G float* sg, const DW_PxAcc* acc) {
    int cm = P->color_mode;
    float oa = acc->oa;
    float orr = acc->orr;
    float og = acc->og;
    float ob = acc->ob;
    float N = acc->N;

    /* Ink layer, premultiplied. */
    float ia = 1.0f - N;
    float ir;
    float ig;
    float ib;
    if (cm == DW_CM_KNOCKOUT) {
        ia *= oa;
        ir = acc->kr * ia;
        ig = acc->kg * ia;
        ib = acc->kb * ia;
    } else if (cm == DW_CM_RGB) {
        ir = 1.0f - acc->Mr;
        ig = 1.0f - acc->Mg;
        ib = 1.0f - acc->Mb;
    } else {
        ir = acc->Mr - N;
        ig = acc->Mg - N;
        ib = acc->Mb - N;
    }

    /* Background, premultiplied. */
    float br = 0.0f;
    float bgg = 0.0f;
    float bb = 0.0f;
    float ba = 0.0f;
    if (P->bg_mode == DW_BG_PAPER_LAYER) {
        br = P->paper_r * oa;
        bgg = P->paper_g * oa;
        bb = P->paper_b * oa;
        ba = oa;
    } else if (P->bg_mode == DW_BG_PAPER_FULL) {
        br = P->paper_r;
        bgg = P->paper_g;
        bb = P->paper_b;
        ba = 1.0f;
    } else if (P->bg_mode == DW_BG_ORIGINAL) {
        br = orr * oa;
        bgg = og * oa;
        bb = ob * oa;
        ba = oa;
    }

    float na = 1.0f - ia;
    float r = ir + na * br;
    float g = ig + na * bgg;
    float b = ib + na * bb;
    float a = ia + na * ba;

    /* The clip edge is the outer end of the feather zone, anti-aliased over one render px. */
    if (P->clip == 1 && P->has_shape == 1) {
        float d = dw_shape_d(P, sg, acc->wx, acc->wy);
        float m;
        if (P->hard != 0) {
            m = d < P->f_d1 ? 1.0f : 0.0f;
        } else {
            m = dw_clamp01(0.5f - (d - P->f_d1) / P->aa);
        }
        r *= m;
        g *= m;
        b *= m;
        a *= m;
    }

    if (P->blend > 0.0f) {
        float t = P->blend;
        r = dw_mixf(r, orr * oa, t);
        g = dw_mixf(g, og * oa, t);
        b = dw_mixf(b, ob * oa, t);
        a = dw_mixf(a, oa, t);
    }

    /* Straight alpha; the colour is divided by the unclamped alpha before it is clamped or
     * hardened. */
    DW_F4 res = dw_f4(0.0f, 0.0f, 0.0f, 0.0f);
    if (a > 1e-6f) {
        float inv = 1.0f / a;
        float oa2 = dw_fmin(a, 1.0f);
        if (P->hard != 0) oa2 = a >= 0.5f ? 1.0f : 0.0f;
        if (oa2 > 0.0f) res = dw_f4(b * inv, g * inv, r * inv, oa2);
    }
    return res;
}

/* The straight B, G, R, A value of output pixel (ox, oy). */
DW_FN DW_F4 dw_shade_px(DW_PP P, const DW_G DW_F4* in, const DW_G DW_F4* tg, const DW_G float* sg, int ox,
                        int oy) {
    DW_PxAcc acc;
    dw_px_begin(P, in, ox, oy, &acc);
    int seg = dw_segmented(P);
    for (int k = 0; k < P->num_plates; ++k) {
        DW_Hit hit = dw_hit_empty();
        dw_plate_hit(P, k, tg, sg, acc.wx, acc.wy, seg, &hit);
        dw_px_plate(P, k, &hit, &acc);
    }
    return dw_px_end(P, sg, &acc);
}

/* Output pixel (ox, row0 + oyr). Every pixel of the band inside the output is written, also an
 * empty one. */
DW_FN void dw_render_px(DW_PP P, const DW_G DW_F4* in, const DW_G DW_F4* tg, const DW_G float* sg,
                        DW_G DW_F4* out, int ox, int oyr, int row0, int row1) {
    int oy = row0 + oyr;
    if (ox >= P->out_w || oy >= row1 || oy >= P->out_h) return;
    out[oy * P->out_pitch + ox] = dw_shade_px(P, in, tg, sg, ox, oy);
}

#endif /* DW_COMPOSE_H */
