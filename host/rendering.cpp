// Rendering one frame: the worlds the host hands out, smart pre-render with its layer check-out, and
// smart render with its pixel and output check-outs.
#include "host/host_internal.h"

#include "host/gpu_device_opencl.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace dwhost {

// Takes one frame through the effect's smart pre-render and smart render commands. run_frame
// checks the options, fills a RenderState and a Command that points to it, and then calls the
// effect. During pre-render the layer check-outs record rectangles by check-out id; during smart
// render those rectangles become pixel buffers when first asked for. Callbacks find the frame
// through effect_ref, and the layer, pixel and output check-outs refuse to work outside their own
// command. A callback can return only an error code, so the words for a memory failure wait in the
// RenderState until run_frame throws them as a HostError.
PF_PixelFormat pixel_format_of(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::U8:
            return PF_PixelFormat_ARGB32;
        case PixelDepth::U16:
            return PF_PixelFormat_ARGB64;
        case PixelDepth::F32:
            return PF_PixelFormat_ARGB128;
    }
    return PF_PixelFormat_ARGB32;
}

OwnedWorld::OwnedWorld(int width, int height, PixelDepth depth) : OwnedWorld(Image(width, height, depth)) {}

OwnedWorld::OwnedWorld(Image pixels) : image(std::move(pixels)) {
    format = pixel_format_of(image.depth);
    world.reserved0 = this;
    world.world_flags = PF_WorldFlag_WRITEABLE | (image.depth == PixelDepth::U16 ? PF_WorldFlag_DEEP : 0);
    world.data = image.data.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(image.data.data());
    world.rowbytes = A_long(image.rowbytes);
    world.width = image.width;
    world.height = image.height;
    world.extent_hint = {0, 0, image.width, image.height};
    world.pix_aspect_ratio = {1, 1};
}

std::unique_ptr<OwnedWorld> OwnedWorld::borrowing(const Image& pixels) {
    auto w = std::make_unique<OwnedWorld>(Image());
    w->borrowed = true;
    w->format = pixel_format_of(pixels.depth);
    PF_EffectWorld& world = w->world;
    world.world_flags = pixels.depth == PixelDepth::U16 ? PF_WorldFlag_DEEP : 0;
    // The effect's worlds are writable by type only: this one is read, never written (see `borrowed`).
    world.data = reinterpret_cast<PF_PixelPtr>(const_cast<std::uint8_t*>(pixels.data.data()));
    world.rowbytes = A_long(pixels.rowbytes);
    world.width = pixels.width;
    world.height = pixels.height;
    world.extent_hint = {0, 0, pixels.width, pixels.height};
    world.pix_aspect_ratio = {1, 1};
    return w;
}

// The host keeps at most this many spare frame buffers: an input and an output world.
constexpr std::size_t kMaxSpareImages = 2;

std::optional<Image> Host::Impl::take_spare(int width, int height, PixelDepth depth) {
    std::lock_guard<std::mutex> lock(spare_mu);
    for (auto it = spare_images.begin(); it != spare_images.end(); ++it) {
        if (it->width != width || it->height != height || it->depth != depth) continue;
        Image image = std::move(*it);
        spare_images.erase(it);
        image.origin_x = image.origin_y = 0;
        return image;
    }
    return std::nullopt;
}

void Host::Impl::keep_spare(Image&& image) {
    // Only packed rows as a new world has them, so that a world made from a spare one is the same.
    if (image.empty() || image.rowbytes != std::ptrdiff_t(image.width) * bytes_per_pixel(image.depth) ||
        image.data.size() != std::size_t(image.rowbytes) * std::size_t(image.height))
        return;
    std::lock_guard<std::mutex> lock(spare_mu);
    spare_images.push_back(std::move(image));
    if (spare_images.size() > kMaxSpareImages) spare_images.erase(spare_images.begin());
}

void Host::recycle(Image&& image) {
    impl_->keep_spare(std::move(image));
}

// Turns both forms of running out of memory into a null result, so that a callback can answer with
// an error code instead of throwing through the effect. The reason is written to failure when the
// caller gives one.
std::unique_ptr<OwnedWorld> make_world_or_null(int width, int height, PixelDepth depth,
                                               std::string* failure) {
    try {
        return std::make_unique<OwnedWorld>(width, height, depth);
    } catch (const HostError& e) {
        // Only the out of memory code is absorbed; another HostError goes on to the caller
        // unchanged.
        if (e.code() != kOutOfMemoryCode) throw;
        if (failure) *failure = e.what();
    } catch (const std::bad_alloc&) {
        if (failure) *failure = out_of_memory_text(width, height, depth_name(depth), sizeof(OwnedWorld));
    }
    return nullptr;
}

namespace {

// Sets every byte of a kept frame buffer to `value` before the effect gets it: a large one in two halves on
// two processors, since the effect waits for it.
void fill_world(PixelBytes& bytes, std::uint8_t value) {
    dw::platform::in_two_halves(bytes.size(), std::size_t(4) << 20, [&bytes, value](std::size_t a, std::size_t b) {
        std::memset(bytes.data() + a, value, b - a);
    });
}

// A world for a frame: a spare buffer of the host's when one fits (`reused`: its old pixels are still in
// it), else a new transparent one, or null as make_world_or_null.
std::unique_ptr<OwnedWorld> frame_world(Host::Impl& h, int width, int height, PixelDepth depth,
                                        std::string* failure, bool& reused) {
    reused = false;
    if (std::optional<Image> spare = h.take_spare(width, height, depth)) {
        try {
            auto world = std::make_unique<OwnedWorld>(std::move(*spare));
            reused = true;
            return world;
        } catch (const std::bad_alloc&) {
        }
    }
    return make_world_or_null(width, height, depth, failure);
}

}  // namespace

// Finds the owner of a world by its tag. The address test accepts just the world inside the
// OwnedWorld, so a struct copy is refused although it keeps reserved0. A non-null reserved0 must
// point to readable memory, since the tag is read through it.
OwnedWorld* OwnedWorld::from(const PF_EffectWorld* world) {
    if (!world) return nullptr;
    auto* w = static_cast<OwnedWorld*>(world->reserved0);
    if (!w || w->magic != kMagic || &w->world != world) return nullptr;
    return w;
}

namespace {

std::string rect_text(const Rect& r) {
    std::ostringstream o;
    o << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
    return o.str();
}

// Rectangles that do not meet give an empty result, not a reversed one: spans 0 to 10 and 20 to 30
// first give left 20 and right 10, and right is then raised to 20.
Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Pixel count without overflow, for rectangles anywhere in the coordinate range.
double area(const Rect& r) {
    // Widened before subtracting, because a span from -2000000000 to 2000000000 does not fit in 32
    // bits. Two reversed sides multiply to a positive area, so callers refuse reversed rectangles
    // first.
    return double(std::int64_t(r.right) - r.left) * double(std::int64_t(r.bottom) - r.top);
}

// An empty rectangle collapsed onto its top-left corner, so that its width and height cannot overflow.
Rect collapse_empty(Rect r) {
    // A rectangle of zero width may still have a height too large for an int, so both sides are
    // set to zero.
    if (area(r) == 0) r.right = r.left, r.bottom = r.top;
    return r;
}

// Whether the layer's own pixels can be the input world over `rect` as they are: the rectangle is the
// whole layer, and its rows are laid out as a world's may be (a pitch of whole pixels that A_long holds,
// rows starting at a multiple of the pixel size, so float rows stay 16-byte aligned).
bool layer_is_world(const Image& layer, const Rect& rect, PixelDepth depth) {
    const int bpp = bytes_per_pixel(depth);
    return layer.depth == depth && rect.left == 0 && rect.top == 0 && rect.right == layer.width &&
           rect.bottom == layer.height && layer.width > 0 && layer.height > 0 &&
           layer.rowbytes >= std::ptrdiff_t(layer.width) * bpp && layer.rowbytes % bpp == 0 &&
           layer.rowbytes <= std::ptrdiff_t(0x7fffffff) &&
           layer.data.size() >= std::size_t(layer.rowbytes) * std::size_t(layer.height) &&
           reinterpret_cast<std::uintptr_t>(layer.data.data()) % std::uintptr_t(bpp) == 0;
}

Rect from_pf(const PF_LRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}
PF_LRect to_pf(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Largest buffer the host hands out; requests beyond it are cut to the layer or refused.
// The largest world the host hands out: twice the command's default image limit (16384 × 16384), room
// for an effect that grows the frame. Below it, allocation failures are reported in words.
constexpr double kMaxWorldPixels = 2.0 * 16384 * 16384;

// Promises a rectangle and allocates no pixels; cb_checkout_layer_pixels later looks it up by the
// same checkout_id. Using an id again replaces its rectangle.
PF_Err cb_checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                         const PF_RenderRequest* req, A_long, A_long, A_u_long, PF_CheckoutResult* result) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !req || !result) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_PRE_RENDER) return PF_Err_INVALID_CALLBACK;
    if (index != 0) return PF_Err_INVALID_INDEX;  // the effect has no other layer parameter
    if (PF_Err fault = injected_fault(*c->host, HostCall::LayerCheckout)) return fault;
    RenderState& r = *c->render;
    Rect want = from_pf(req->rect);
    // This has to come before area() is used below, which cannot tell a doubly reversed rectangle
    // from a proper one.
    if (want.right < want.left || want.bottom < want.top) return PF_Err_BAD_CALLBACK_PARAM;
    // Like the real host, deliver the requested part of the layer (edge handling is the effect's);
    // padding to the whole request is an option, refused when the buffer would be absurdly large.
    Rect deliver = intersect(want, r.layer_extent);
    // For a 100 by 100 layer, a request of (-10, -10)-(110, 110) is cut to (0, 0)-(100, 100); with
    // padding on, all 120 by 120 pixels are delivered. A request above the limit falls back to the
    // cut rectangle.
    if (c->host->options.pad_input_to_request && area(want) <= kMaxWorldPixels) deliver = want;
    // The cut rectangle can still be too large, because the layer extent is an option and may be
    // far bigger than the image.
    if (area(deliver) > kMaxWorldPixels) {
        r.memory_failure = "the layer region " + rect_text(deliver) +
                           " the effect asked for is larger than " + "this host's largest world (" +
                           std::to_string(std::int64_t(kMaxWorldPixels)) + " pixels)";
        return PF_Err_OUT_OF_MEMORY;
    }
    // From here width and height fit in an int: an empty rectangle has no sides left, and one with
    // pixels has sides no longer than kMaxWorldPixels.
    deliver = collapse_empty(deliver);
    r.requests[checkout_id] = deliver;
    // The info keeps one request and one answer, so after several check-outs it shows the last.
    r.info.input_request = want;
    r.info.input_rect = deliver;
    *result = PF_CheckoutResult{};
    result->result_rect = to_pf(deliver);
    result->max_result_rect = to_pf(r.layer_extent);
    result->par = c->in.pixel_aspect_ratio;
    result->solid = 0;
    // The reference size is that of the image at the render's resolution, even when the extent is
    // larger.
    result->ref_width = r.layer_rect.width();
    result->ref_height = r.layer_rect.height();
    c->host->count([](Counters& k) { ++k.counts.layer_checkouts; });
    return PF_Err_NONE;
}

PF_Err cb_guid_mix_in(PF_ProgPtr effect_ref, A_u_long, const void*) {
    return Command::from(effect_ref) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err cb_checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_RENDER) return PF_Err_INVALID_CALLBACK;
    RenderState& r = *c->render;
    *pixels = nullptr;
    if (PF_Err fault = injected_fault(*c->host, HostCall::LayerPixels)) return fault;
    auto req = r.requests.find(checkout_id);
    if (req == r.requests.end()) return PF_Err_BAD_CALLBACK_PARAM;  // never asked for in pre-render
    auto& world = r.inputs[checkout_id];
    if (!world && !r.withhold_input) {
        const Rect& rect = req->second;
        bool reused = false;
        // The whole layer is handed over as it is; any other rectangle is copied out of it.
        if (layer_is_world(*r.layer, rect, r.depth)) {
            try {
                world = OwnedWorld::borrowing(*r.layer);
            } catch (const std::bad_alloc&) {
            }
        }
        if (!world)
            world = frame_world(*c->host, rect.width(), rect.height(), r.depth, &r.memory_failure, reused);
        if (!world) {
            r.inputs.erase(checkout_id);
            return PF_Err_OUT_OF_MEMORY;
        }
        world->world.origin_x = rect.left;
        world->world.origin_y = rect.top;
        world->world.world_flags &= ~PF_WorldFlag_WRITEABLE;
        world->world.pix_aspect_ratio = c->in.pixel_aspect_ratio;
        // Within an extended layer the request may lie beyond the image: that part stays transparent.
        Rect overlap = intersect(rect, r.layer_rect);
        if (reused && area(overlap) != area(rect))
            fill_world(world->image.data, 0);
        Rect hint{};
        if (world->borrowed) {
            hint = {0, 0, rect.width(), rect.height()};
        } else if (area(overlap) > 0) {
            int bpp = bytes_per_pixel(r.depth);
            for (int y = overlap.top; y < overlap.bottom; ++y)
                std::memcpy(world->image.row(y - rect.top) + std::ptrdiff_t(overlap.left - rect.left) * bpp,
                            r.layer->row(y) + std::ptrdiff_t(overlap.left) * bpp,
                            std::size_t(overlap.width()) * std::size_t(bpp));
            hint = {overlap.left - rect.left, overlap.top - rect.top, overlap.right - rect.left,
                    overlap.bottom - rect.top};
        }
        world->world.extent_hint = to_pf(hint);
        r.info.input_pixels = world->world.data;
    }
    *pixels = world ? &world->world : nullptr;
    ++r.input_checkouts[checkout_id];
    c->host->count([](Counters& k) { ++k.counts.pixel_checkouts; });
    return PF_Err_NONE;
}

// Only the count goes down. The world stays in the frame's inputs, so checking the same id out
// again returns the same pixels.
PF_Err cb_checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render) return PF_Err_BAD_CALLBACK_PARAM;
    auto it = c->render->input_checkouts.find(checkout_id);
    if (it == c->render->input_checkouts.end() || it->second <= 0) {
        c->host->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    --it->second;
    c->host->count([](Counters& k) { ++k.counts.pixel_checkins; });
    return PF_Err_NONE;
}

PF_Err cb_checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !output) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_RENDER) return PF_Err_INVALID_CALLBACK;
    *output = nullptr;
    if (PF_Err fault = injected_fault(*c->host, HostCall::OutputCheckout)) return fault;
    RenderState& r = *c->render;
    if (!r.output) {
        const Rect& rect = r.output_rect;
        bool reused = false;
        r.output = frame_world(*c->host, rect.width(), rect.height(), r.depth, &r.memory_failure, reused);
        if (!r.output) return PF_Err_OUT_OF_MEMORY;
        // A new buffer comes cleared: only a kept one, or another fill, is written here.
        if (reused || r.output_fill != 0)
            fill_world(r.output->image.data, r.output_fill);
        r.output->world.origin_x = rect.left;
        r.output->world.origin_y = rect.top;
        r.output->world.pix_aspect_ratio = c->in.pixel_aspect_ratio;
    }
    *output = &r.output->world;
    c->host->count([](Counters& k) { ++k.counts.output_checkouts; });
    return PF_Err_NONE;
}

}  // namespace

// info may be null. When given, it is filled before an error returned by the effect is thrown, so
// the caller can still look at it.
Image Host::render(const Image& input, const RenderOptions& options, RenderInfo* info) {
    return run_frame(input, options, info, false);
}

// Stops after the first command and drops the empty image. The result rectangle is reported as the
// effect gave it, even if run_frame would refuse to render it.
RenderInfo Host::pre_render(const Image& input, const RenderOptions& options) {
    RenderInfo info;
    run_frame(input, options, &info, true);
    return info;
}

Image Host::run_frame(const Image& input, const RenderOptions& o, RenderInfo* info_out,
                      bool pre_render_only) {
    Impl& h = *impl_;
    if (o.layer_extent &&
        (o.layer_extent->right < o.layer_extent->left || o.layer_extent->bottom < o.layer_extent->top))
        throw HostError("layer extent " + rect_text(*o.layer_extent) + " has a negative size");
    if (o.downsample_x < 1 || o.downsample_y < 1)
        throw HostError("downsample factors must be 1 or more, got " + std::to_string(o.downsample_x) +
                        " and " + std::to_string(o.downsample_y));
    if (o.pixel_aspect_num <= 0 || o.pixel_aspect_den <= 0)
        throw HostError("pixel aspect ratio must be positive");
    for (const auto& r : {o.resolution_x, o.resolution_y}) {
        if (!r) continue;
        if (r->num <= 0 || r->den < r->num)
            throw HostError("resolution factor " + std::to_string(r->num) + "/" + std::to_string(r->den) +
                            " is not between 0 and 1");
        if (!o.input_downsampled)
            throw HostError("a resolution factor that is not 1/n needs the input at that resolution already");
    }
    // The OpenCL device is made and offered to the effect at the first render that asks for it.
    std::optional<GpuOffer> gpu;
    if (o.device == RenderDevice::OpenCl) gpu = offer_opencl_device(h);
    if (input.width < 0 || input.height < 0)
        throw HostError("input image has a negative size");
    if (!pre_render_only &&
        (std::size_t(input.rowbytes) * std::size_t(input.height) > input.data.size() ||
         (input.width > 0 && input.rowbytes < std::ptrdiff_t(input.width) * bytes_per_pixel(input.depth))))
        throw HostError("input image buffer is smaller than its size says");

    int full_w = input.width, full_h = input.height;
    if (o.input_downsampled) {
        const auto full_size = [](int given, int size, int downsample, const auto& resolution) {
            if (given > 0) return given;
            if (resolution) return int(std::lround(double(size) * resolution->den / resolution->num));
            return size * downsample;
        };
        full_w = full_size(o.full_width, input.width, o.downsample_x, o.resolution_x);
        full_h = full_size(o.full_height, input.height, o.downsample_y, o.resolution_y);
    }
    set_layer_size(full_w, full_h);

    // A preview at reduced resolution gets the layer at that resolution (see downsample_image); pre-render
    // alone needs only its size.
    Image reduced;
    const Image* layer = &input;
    if (!o.input_downsampled && (o.downsample_x > 1 || o.downsample_y > 1)) {
        if (pre_render_only) {
            reduced.width = (input.width + o.downsample_x - 1) / o.downsample_x;
            reduced.height = (input.height + o.downsample_y - 1) / o.downsample_y;
            reduced.depth = input.depth;
        } else {
            reduced = downsample_image(input, o.downsample_x, o.downsample_y);
        }
        layer = &reduced;
    }

    RenderState state;
    state.layer = layer;
    state.depth = input.depth;
    state.layer_rect = {0, 0, layer->width, layer->height};
    state.layer_extent = o.layer_extent.value_or(state.layer_rect);
    state.withhold_input = o.withhold_input;
    state.output_fill = o.output_fill;
    state.info.layer_width = layer->width;
    state.info.layer_height = layer->height;
    Rect request = o.output_rect.value_or(state.layer_rect);
    if (request.right < request.left || request.bottom < request.top)
        throw HostError("output rectangle " + rect_text(request) + " has a negative size");
    state.info.request = request;

    Command c;
    h.init_command(c, o.time, o.fps);
    c.render = &state;
    c.abort = &o.abort;
    c.layer_w = full_w;
    c.layer_h = full_h;
    const auto factor = [](int downsample, const auto& resolution) {
        return resolution ? PF_RationalScale{A_long(resolution->num), A_u_long(resolution->den)}
                          : PF_RationalScale{1, A_u_long(downsample)};
    };
    c.in.downsample_x = factor(o.downsample_x, o.resolution_x);
    c.in.downsample_y = factor(o.downsample_y, o.resolution_y);
    c.ds_x = double(c.in.downsample_x.num) / double(c.in.downsample_x.den);
    c.ds_y = double(c.in.downsample_y.num) / double(c.in.downsample_y.den);
    c.in.pixel_aspect_ratio = {o.pixel_aspect_num, A_u_long(o.pixel_aspect_den)};
    if (o.zero_denominators) {
        c.in.downsample_x.den = c.in.downsample_y.den = 0;
        c.in.pixel_aspect_ratio.den = 0;
    }
    c.in.width = layer->width;
    c.in.height = layer->height;
    c.in.extent_hint = to_pf(state.layer_rect);
    short bitdepth = input.depth == PixelDepth::U8 ? 8 : input.depth == PixelDepth::U16 ? 16 : 32;

    // Smart pre-render.
    PF_PreRenderInput pre_in{};
    pre_in.output_request.rect = to_pf(request);
    pre_in.output_request.field = PF_Field_FRAME;
    pre_in.output_request.channel_mask = PF_ChannelMask_ARGB;
    pre_in.output_request.preserve_rgb_of_zero_alpha = 0;
    pre_in.bitdepth = bitdepth;
    pre_in.what_gpu = gpu ? PF_GPU_Framework_OPENCL : PF_GPU_Framework_NONE;
    pre_in.device_index = gpu ? gpu->device_index : 0;
    PF_PreRenderOutput pre_out{};
    PF_PreRenderCallbacks pre_cb{cb_checkout_layer, cb_guid_mix_in};
    PF_PreRenderExtra pre{&pre_in, &pre_out, &pre_cb};
    c.out.out_flags = PF_OutFlags(h.global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(h.global.out_flags2);
    // Out of memory is said in words: what could not be allocated, or else the frame that could not be made.
    const auto fail_render = [&](const char* step, PF_Err err) {
        if (err != PF_Err_OUT_OF_MEMORY) h.fail(step, err, &c.out);
        if (!state.memory_failure.empty()) throw HostError(state.memory_failure, err);
        const Rect& r = state.output_rect.width() > 0 ? state.output_rect : request;
        throw HostError(h.registration.name + ": not enough memory to render a " + std::to_string(r.width()) +
                            " × " + std::to_string(r.height()) + " " + depth_name(input.depth) + " frame (" +
                            step + " answered out of memory)",
                        err);
    };
    PF_Err err = h.call(c, PF_Cmd_SMART_PRE_RENDER, nullptr, &pre);
    if (err != PF_Err_NONE) {
        if (info_out) *info_out = state.info;
        fail_render("smart pre-render", err);
    }
    if (pre_out.pre_render_data && pre_out.delete_pre_render_data_func)
        pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
    Rect result = from_pf(pre_out.result_rect);
    state.info.result_rect = result;
    state.info.max_result_rect = from_pf(pre_out.max_result_rect);
    state.info.prerender_flags = std::uint32_t(pre_out.flags);
    if (pre_render_only) {
        if (info_out) *info_out = state.info;
        return Image();
    }
    if (result.right < result.left || result.bottom < result.top)
        throw HostError(h.registration.name + ": smart pre-render reported the output rectangle " +
                        rect_text(result) + ", which has a negative size");
    if (area(result) > kMaxWorldPixels)
        throw HostError(h.registration.name + ": smart pre-render reported an output rectangle " +
                            rect_text(result) + " too large for this host",
                        PF_Err_OUT_OF_MEMORY);
    state.output_rect = collapse_empty(result);

    // Smart render.
    PF_SmartRenderInput sr_in{};
    sr_in.output_request = pre_in.output_request;
    sr_in.bitdepth = bitdepth;
    sr_in.what_gpu = PF_GPU_Framework_NONE;
    PF_SmartRenderCallbacks sr_cb{cb_checkout_layer_pixels, cb_checkin_layer_pixels, cb_checkout_output};
    PF_SmartRenderExtra sr{&sr_in, &sr_cb};
    c.out = PF_OutData{};
    c.out.out_flags = PF_OutFlags(h.global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(h.global.out_flags2);
    // On the device only when the effect declared graphics rendering for it and allows it now.
    std::optional<Image> device_output;
    if (gpu && gpu->effect_accepted && (pre_out.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE))
        err = smart_render_on_device(h, c, state, sr_in, device_output);
    else
        err = h.call(c, PF_Cmd_SMART_RENDER, nullptr, &sr);
    if (state.output) {
        const auto& bytes = state.output->image.data;
        const std::uint8_t fill = o.output_fill;
        state.info.output_written =
            std::any_of(bytes.begin(), bytes.end(), [fill](std::uint8_t b) { return b != fill; });
    }
    if (info_out) *info_out = state.info;
    if (err != PF_Err_NONE) fail_render("smart render", err);

    Image out;
    if (device_output) {
        out = std::move(*device_output);
    } else if (state.output) {
        out = std::move(state.output->image);
    } else {
        out = Image(state.output_rect.width(), state.output_rect.height(), input.depth);
    }
    out.origin_x = result.left;
    out.origin_y = result.top;
    if (h.options.keep_frame_buffers)
        for (auto& [id, world] : state.inputs)
            if (world && !world->borrowed) h.keep_spare(std::move(world->image));
    return out;
}

}  // namespace dwhost
