/* Mask distance field and the shape pass.
 *
 * The masks arrive as straight segments (world units) with two tables built by planning in one
 * items array: square bins listing the segments near each bin (for the distance) and horizontal
 * bands listing the closed-mask segments crossing each band (for the inside test). Every list is
 * ascending, so one walk through a bin's list and one through a band's list serve all masks in
 * order.
 */
#ifndef DW_MASK_H
#define DW_MASK_H

DW_FN float dw_seg_dist(float px, float py, DW_F4 s) {
    float ex = s.z - s.x;
    float ey = s.w - s.y;
    float vx = px - s.x;
    float vy = py - s.y;
    float ee = ex * ex + ey * ey;
    float t = ee > 0.0f ? dw_clamp01((vx * ex + vy * ey) / ee) : 0.0f;
    float dx = vx - ex * t;
    float dy = vy - ey * t;
    return dw_sqrt(dx * dx + dy * dy);
}

/* Signed distance (negative inside) to the combined mask shape at a world point. */
DW_FN float dw_mask_sdf(DW_PP P, const DW_G DW_F4* segs, const DW_G int* items, float wx, float wy) {
    int bx = (int)dw_floor(dw_clampf((wx - P->bin_x0) * P->inv_bin, -2.0f, (float)P->nbx + 1.0f));
    int by = (int)dw_floor(dw_clampf((wy - P->bin_y0) * P->inv_bin, -2.0f, (float)P->nby + 1.0f));

    /* Beyond the bin grid both lists stay empty; beside it within a band row only the winding
     * counts. */
    int rs = 0;
    int rc = 0;
    int bs = 0;
    int bc = 0;
    if (by >= 0 && by < P->nby) {
        rs = items[P->bands_off + 2 * by];
        rc = items[P->bands_off + 2 * by + 1];
        if (bx >= 0 && bx < P->nbx) {
            bs = items[P->bins_off + 2 * (by * P->nbx + bx)];
            bc = items[P->bins_off + 2 * (by * P->nbx + bx) + 1];
        }
    }

    float acc = P->first_full != 0 ? -DW_BIG : DW_BIG;
    int bi = 0;
    int ri = 0;
    for (int m = 0; m < P->num_masks; ++m) {
        int send = P->masks[m].seg_end;
        int flags = P->masks[m].flags;
        int open = (flags & DW_MASKF_OPEN) != 0 ? 1 : 0;

        float dist = DW_BIG;
        while (bi < bc && items[bs + bi] < send) {
            dist = dw_fmin(dist, dw_seg_dist(wx, wy, segs[items[bs + bi]]));
            ++bi;
        }

        /* Non-zero winding along a ray towards +x; each segment counts over the half-open span of
         * its y-range, so a vertex on the ray counts once and horizontal segments never count. */
        int wind = 0;
        while (ri < rc && items[rs + ri] < send) {
            if (open == 0) {
                DW_F4 s = segs[items[rs + ri]];
                if ((s.y <= wy) != (s.w <= wy)) {
                    float xc = s.x + (wy - s.y) * (s.z - s.x) / (s.w - s.y);
                    if (xc > wx) wind += s.w > s.y ? 1 : -1;
                }
            }
            ++ri;
        }

        float dm;
        if (open != 0) {
            dm = dist - P->masks[m].half_w;
        } else {
            dm = wind != 0 ? -dist : dist;
        }
        if ((flags & DW_MASKF_INVERTED) != 0) dm = -dm;

        int mode = P->masks[m].mode;
        if (mode == DW_MM_SUBTRACT) {
            acc = dw_fmax(acc, -dm);
        } else if (mode == DW_MM_INTERSECT || mode == DW_MM_DARKEN) {
            acc = dw_fmax(acc, dm);
        } else if (mode == DW_MM_DIFFERENCE) {
            acc = dw_fmax(dw_fmin(acc, dm), -dw_fmax(acc, dm));
        } else {
            acc = dw_fmin(acc, dm);
        }
    }
    return acc;
}

/* One shape-grid cell: the clamped, expanded, roughened and possibly inverted distance at the
 * centre of its block of render px. */
DW_FN void dw_shape_px(DW_PP P, const DW_G DW_F4* segs, const DW_G int* items, DW_G float* sgrid, int i,
                       int j) {
    if (i >= P->sg_w || j >= P->sg_h) return;
    float rx = (float)P->sg_x0 + ((float)i + 0.5f) * (float)P->sg_step;
    float ry = (float)P->sg_y0 + ((float)j + 0.5f) * (float)P->sg_step;
    float wx = rx * P->p2w_x;
    float wy = ry * P->p2w_y;

    float d = P->num_masks > 0 ? dw_mask_sdf(P, segs, items, wx, wy) : -DW_BIG;
    d = dw_clampf(d, -P->d_clamp, P->d_clamp) - P->expansion;
    if (P->rough_amp > 0.0f) {
        DW_F2 dn;
        dw_uint rseed = (dw_uint)P->seed * 0x9E3779B9u + 4421u;
        d += P->rough_amp * 1.5f *
             dw_fbm(dw_f2(wx * P->rough_inv_size, wy * P->rough_inv_size), 3, rseed, P->evo, &dn);
    }
    if (P->invert_shape == 1) d = -d;
    sgrid[j * P->sg_w + i] = d;
}

#endif /* DW_MASK_H */
