/* Dotwright renderer: one body of source built three ways (processor, OpenCL, CUDA).
 *
 * The topics live in one header each and are included in dependency order. In the processor build
 * everything is wrapped in namespace dwk; the device builds keep it at file scope. The only
 * includes allowed inside the renderer are these local headers: tools/embed_kernels inlines them
 * (in this order) into the OpenCL text that the plug-in carries.
 */
#ifndef DOTWRIGHT_KERNEL_H
#define DOTWRIGHT_KERNEL_H

#include "DotwrightTypes.h"

#if defined(DW_CPP)
#include <cmath>
/* The processor build's namespace; a second build of the renderer in one program takes another. */
#ifndef DW_CPP_NS
#define DW_CPP_NS dwk
#endif
namespace DW_CPP_NS {
#endif

#include "dw_base.h"     /* wrappers, vector operators, hits */
#include "dw_math.h"     /* clamps, trigonometry in turns, hashes, gradient noise */
#include "dw_tables.h"   /* generated lookup tables, or their stand-ins */
#include "dw_tone.h"     /* tone grid passes, tone and shape lookups */
#include "dw_shapes.h"   /* unit shapes, coverage lookups, element distance */
#include "dw_dots.h"     /* pattern space, coverage, dot lattices */
#include "dw_lines.h"    /* line screens */
#include "dw_noise.h"    /* stochastic screens */
#include "dw_voronoi.h"  /* Voronoi screens */
#include "dw_mask.h"     /* mask distance field and shape pass */
#include "dw_compose.h"  /* pixel composition */

#if defined(DW_CPP)
} /* namespace DW_CPP_NS */
#endif

#endif /* DOTWRIGHT_KERNEL_H */
