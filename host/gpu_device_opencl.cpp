// The host's OpenCL device, the "PF GPU Device Suite" over it, and frames rendered on it.
//
// The runtime is opened at run time like any other system library, so a host built here runs on
// machines without one; only the few entry points the host itself needs are looked up. Device
// worlds hold float B,G,R,A pixels with straight alpha: the layer is converted into that form when
// the effect checks it out, and the output is converted back into the layer's format afterwards.
#include "host/gpu_device_opencl.h"

#include "host/module_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

namespace dwhost {

namespace {

// ---- the runtime ------------------------------------------------------------------------------------

using cl_int = std::int32_t;
using cl_uint = std::uint32_t;
using cl_ulong = std::uint64_t;
using ClHandle = void*;  // platform, device, context, queue and memory objects alike

constexpr cl_int kClSuccess = 0;
constexpr cl_int kClDeviceNotFound = -1;
constexpr cl_ulong kClDeviceTypeGpu = 1u << 2;
constexpr cl_ulong kClDeviceTypeAll = 0xFFFFFFFFu;
constexpr cl_ulong kClMemReadWrite = 1u << 0;
constexpr cl_uint kClTrue = 1;
constexpr cl_uint kClDeviceName = 0x102B;

#if defined(_WIN32)
#define DW_CL_CALL __stdcall
#else
#define DW_CL_CALL
#endif

// Signatures are declared by hand, so each must match the OpenCL C API in argument order and
// width; a mismatch would compile and then corrupt the call. The slots stay null until
// load_runtime fills them, and nothing may be called through them unless it returned true.
struct ClRuntime {
    cl_int(DW_CL_CALL* GetPlatformIDs)(cl_uint, ClHandle*, cl_uint*) = nullptr;
    cl_int(DW_CL_CALL* GetDeviceIDs)(ClHandle, cl_ulong, cl_uint, ClHandle*, cl_uint*) = nullptr;
    cl_int(DW_CL_CALL* GetDeviceInfo)(ClHandle, cl_uint, std::size_t, void*, std::size_t*) = nullptr;
    ClHandle(DW_CL_CALL* CreateContext)(const std::intptr_t*, cl_uint, const ClHandle*,
                                        void(DW_CL_CALL*)(const char*, const void*, std::size_t, void*),
                                        void*, cl_int*) = nullptr;
    ClHandle(DW_CL_CALL* CreateCommandQueue)(ClHandle, ClHandle, cl_ulong, cl_int*) = nullptr;
    cl_int(DW_CL_CALL* ReleaseCommandQueue)(ClHandle) = nullptr;
    cl_int(DW_CL_CALL* ReleaseContext)(ClHandle) = nullptr;
    ClHandle(DW_CL_CALL* CreateBuffer)(ClHandle, cl_ulong, std::size_t, void*, cl_int*) = nullptr;
    cl_int(DW_CL_CALL* ReleaseMemObject)(ClHandle) = nullptr;
    cl_int(DW_CL_CALL* EnqueueWriteBuffer)(ClHandle, ClHandle, cl_uint, std::size_t, std::size_t, const void*,
                                           cl_uint, const void*, void*) = nullptr;
    cl_int(DW_CL_CALL* EnqueueReadBuffer)(ClHandle, ClHandle, cl_uint, std::size_t, std::size_t, void*,
                                          cl_uint, const void*, void*) = nullptr;
};

// Looks up one export and casts it to the slot's own function type. `missing` keeps only the first
// name that was not found, so a run of calls can be made without checking each result and still
// name one culprit at the end.
template <class F>
bool resolve(void* library, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(detail::module_symbol(library, name));
    if (slot == nullptr && missing.empty()) missing = name;
    return slot != nullptr;
}

// The runtime's entry points, or a sentence saying why there are none. The library stays loaded for
// the life of the process: the effect module opens the same library, and runtimes with a compiler
// inside do not survive being unloaded.
bool load_runtime(const std::string& library_name, ClRuntime& cl, std::string& why) {
    std::string reason;
    void* library = detail::open_module(library_name, reason);
    if (library == nullptr) {
        why = "no OpenCL runtime: cannot load " + library_name + " (" + reason + ")";
        return false;
    }
    std::string missing;
    // Every lookup runs even after one has failed. On failure some slots may therefore be set and
    // others null, which is harmless because open_device returns before using any of them.
    resolve(library, "clGetPlatformIDs", cl.GetPlatformIDs, missing);
    resolve(library, "clGetDeviceIDs", cl.GetDeviceIDs, missing);
    resolve(library, "clGetDeviceInfo", cl.GetDeviceInfo, missing);
    resolve(library, "clCreateContext", cl.CreateContext, missing);
    resolve(library, "clCreateCommandQueue", cl.CreateCommandQueue, missing);
    resolve(library, "clReleaseCommandQueue", cl.ReleaseCommandQueue, missing);
    resolve(library, "clReleaseContext", cl.ReleaseContext, missing);
    resolve(library, "clCreateBuffer", cl.CreateBuffer, missing);
    resolve(library, "clReleaseMemObject", cl.ReleaseMemObject, missing);
    resolve(library, "clEnqueueWriteBuffer", cl.EnqueueWriteBuffer, missing);
    resolve(library, "clEnqueueReadBuffer", cl.EnqueueReadBuffer, missing);
    if (!missing.empty()) {
        why = "the OpenCL runtime " + library_name + " does not export " + missing;
        return false;
    }
    return true;
}

}  // namespace

// ---- the device ---------------------------------------------------------------------------------------

struct GpuHost {
    std::mutex mu;  // making and offering the device
    // Set on the first attempt, whether or not it succeeds. The device is opened at most once per
    // host, and a failure is remembered in `failure` and thrown again on each later request.
    bool tried = false;
    std::string failure;  // why there is no device, once tried
    ClRuntime cl;
    ClHandle platform = nullptr, device = nullptr, context = nullptr, queue = nullptr;
    std::string device_name;
    GpuOffer offer;
    // True from the moment the effect has been sent set-up until set-down is sent; it makes
    // retire_opencl_device a no-op before the first offer and on a second call.
    bool setup_sent = false;
    void* record = nullptr;  // the effect's per-device data from set-up

    // Read by the suite on any command thread once the device exists.
    std::atomic<bool> ready{false};
    int row_padding = 0;
    // Makes gpu_allocate_device fail as if the device were full. Worlds the host makes for a frame
    // do not go through that function and are unaffected.
    bool refuse_allocations = false;
    bool hide_context = false;

    // Guards `live` and `worlds` only. It is separate from `mu` because `mu` is held while the
    // effect runs its set-up, and the effect may allocate or free device memory during that call.
    std::mutex mem_mu;
    std::set<ClHandle> live;                           // device memory lent to the effect
    // Keyed by the address of the world handed to the effect, so an entry must be erased before
    // that world is destroyed. Empty worlds have no memory and are not entered here.
    std::map<const PF_EffectWorld*, ClHandle> worlds;  // device worlds of the frames in flight

    // Releases memory objects first, then the queue, then the context they were created in. When
    // the runtime never loaded, `live` is empty and both handles are null, so no unresolved entry
    // point is called.
    ~GpuHost() {
        // Memory the effect never gave back belongs to the context that goes away here.
        for (ClHandle m : live) cl.ReleaseMemObject(m);
        if (queue != nullptr) cl.ReleaseCommandQueue(queue);
        if (context != nullptr) cl.ReleaseContext(context);
    }
};

// The delete sits next to the definition of GpuHost, so code that merely holds the pointer does
// not need the complete type.
void GpuHostDeleter::operator()(GpuHost* g) const {
    delete g;
}

std::unique_ptr<GpuHost, GpuHostDeleter> make_gpu_host() {
    return std::unique_ptr<GpuHost, GpuHostDeleter>(new GpuHost);
}

namespace {

// The first device of the first platform that has one, graphics processors before anything else.
bool open_device(GpuHost& g, const std::string& library_name, std::string& why) {
    if (!load_runtime(library_name, g.cl, why)) return false;
    ClRuntime& cl = g.cl;
    // The usual two-step OpenCL query: the first call asks only for the number of platforms, the
    // second fills an array of that size.
    cl_uint count = 0;
    cl_int err = cl.GetPlatformIDs(0, nullptr, &count);
    if (err != kClSuccess || count == 0) {
        why = "no OpenCL platform is installed (clGetPlatformIDs: " + std::to_string(err) + ")";
        return false;
    }
    std::vector<ClHandle> platforms(count);
    if ((err = cl.GetPlatformIDs(count, platforms.data(), nullptr)) != kClSuccess) {
        why = "cannot list the OpenCL platforms (clGetPlatformIDs: " + std::to_string(err) + ")";
        return false;
    }
    // Keeps the result of the latest query for the error text. After both passes fail, that is the
    // answer of the last platform to the "all devices" query.
    cl_int last = kClDeviceNotFound;
    // The device type is the outer loop, so a graphics processor on any platform wins over another
    // kind of device on an earlier one. With a processor-only platform first and a GPU platform
    // second, the first pass skips platform 0 and settles on platform 1.
    for (cl_ulong type : {kClDeviceTypeGpu, kClDeviceTypeAll}) {
        for (ClHandle p : platforms) {
            cl_uint n = 0;
            ClHandle d = nullptr;
            last = cl.GetDeviceIDs(p, type, 1, &d, &n);
            if (last == kClSuccess && n > 0 && d != nullptr) {
                g.platform = p;
                g.device = d;
                break;
            }
        }
        // The inner break leaves only the platform loop; without this one the second pass could
        // replace the GPU just found.
        if (g.device != nullptr) break;
    }
    if (g.device == nullptr) {
        why = "the OpenCL runtime reports no device (clGetDeviceIDs: " + std::to_string(last) + ")";
        return false;
    }
    // The buffer starts zeroed and the query may fill at most 255 bytes, so the name is terminated
    // in any case. If the query fails the name stays empty, which only makes later messages
    // shorter.
    char name[256] = {};
    if (cl.GetDeviceInfo(g.device, kClDeviceName, sizeof name - 1, name, nullptr) == kClSuccess)
        g.device_name = name;
    g.context = cl.CreateContext(nullptr, 1, &g.device, nullptr, nullptr, &err);
    if (g.context == nullptr || err != kClSuccess) {
        why = "cannot create an OpenCL context on " + g.device_name + " (" + std::to_string(err) + ")";
        // A null handle tells the GpuHost destructor that there is nothing to release; the queue
        // below follows the same rule.
        g.context = nullptr;
        return false;
    }
    // Properties of 0 give an in-order queue. Reading a frame back relies on that: the read runs
    // after the work queued here before it.
    g.queue = cl.CreateCommandQueue(g.context, g.device, 0, &err);
    if (g.queue == nullptr || err != kClSuccess) {
        why = "cannot create an OpenCL command queue on " + g.device_name + " (" + std::to_string(err) + ")";
        g.queue = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// Opens the device and sends the effect its set-up on the first call, then returns the stored
// offer on later ones. `mu` is held throughout, set-up included, so concurrent callers wait for
// one finished result. Any recorded failure is thrown as a HostError, on the first call and on
// every later one.
GpuOffer offer_opencl_device(Host::Impl& h) {
    GpuHost& g = *h.gpu;
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.tried) {
        g.tried = true;
        const HostOptions& o = h.options;
        // Pitches are counted in whole pixels of 16 bytes (four floats), so the padding must
        // divide evenly. A padding of 32 adds two pixels to each row; 24 would leave a row length
        // that the pixel arithmetic cannot express.
        if (o.opencl_row_padding < 0 || o.opencl_row_padding % 16 != 0) {
            g.failure = "the OpenCL row padding must be a non-negative multiple of 16 bytes, got " +
                        std::to_string(o.opencl_row_padding);
        } else if (o.opencl_device_index < 0) {
            g.failure = "the OpenCL device index must not be negative";
        } else {
            std::string why;
            if (open_device(g, o.opencl_library, why)) {
                // The index is only the number the device is known by towards the effect;
                // open_device picks the device without looking at it. With index 2 the suite
                // reports a count of 3 and accepts index 2 alone.
                g.offer.device_index = A_u_long(o.opencl_device_index);
                g.row_padding = o.opencl_row_padding;
                g.refuse_allocations = o.faults && o.faults->refuse_device_allocations();
                g.hide_context = o.faults && o.faults->hide_device_context();
                // Must come after the fields above and before the set-up command, because the
                // effect queries the suite during set-up and device_of refuses everything while
                // this is false.
                g.ready = true;
            } else {
                g.failure = why;
            }
        }
        if (g.ready) {
            // Offered to the effect once, as the real host does before it first renders on a device.
            Command c;
            h.init_command(c, 0, h.fps);
            PF_GPUDeviceSetupInput in{PF_GPU_Framework_OPENCL, g.offer.device_index};
            PF_GPUDeviceSetupOutput out{nullptr};
            PF_GPUDeviceSetupExtra extra{&in, &out};
            const PF_Err err = h.call(c, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &extra);
            // Recorded before the error check, so set-down is sent later even when set-up returned
            // an error, along with whatever data pointer the effect left in its output.
            g.setup_sent = true;
            g.record = out.gpu_data;
            if (err != PF_Err_NONE) {
                g.failure = "the effect's graphics device set-up failed with host error " +
                            std::to_string(err) + " (" + error_code_text(err) + ")";
                // With `ready` false again, the suite answers as if there were no device, and the
                // failure text makes this function throw.
                g.ready = false;
            } else {
                // The effect's consent is read from the flags it returned from set-up, not from
                // its error code: a set-up that succeeds without the flag leaves the offer
                // unaccepted, and no error is raised here.
                g.offer.effect_accepted = (c.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32) != 0;
            }
        }
    }
    if (!g.failure.empty()) throw HostError("cannot render on an OpenCL device: " + g.failure);
    return g.offer;
}

// Sends the effect its set-down once, and only if set-up was sent. The effect gets back the data
// pointer it returned from set-up. The device itself stays open until GpuHost is destroyed, so the
// effect can still free device memory through the suite during this call.
void retire_opencl_device(Host::Impl& h) {
    GpuHost& g = *h.gpu;
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.setup_sent) return;
    g.setup_sent = false;
    Command c;
    h.init_command(c, 0, h.fps);
    // The record is copied into the command's input before the host's own copy is cleared below;
    // swapping the two would hand the effect a null pointer.
    PF_GPUDeviceSetdownInput in{g.record, PF_GPU_Framework_OPENCL, g.offer.device_index};
    PF_GPUDeviceSetdownExtra extra{&in};
    g.record = nullptr;
    h.call(c, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra);
}

// ---- the suite ----------------------------------------------------------------------------------------

namespace {

// The device behind an effect reference, when it exists and `index` names it.
GpuHost* device_of(PF_ProgPtr effect_ref, A_u_long index) {
    Command* c = Command::from(effect_ref);
    if (c == nullptr) return nullptr;
    GpuHost* g = c->host->gpu.get();
    return g->ready && index == g->offer.device_index ? g : nullptr;
}

// The count is one past the offered index, so an effect that loops from 0 reaches the device.
// Lower indices are counted too but are refused by device_of.
PF_Err gpu_device_count(PF_ProgPtr effect_ref, A_u_long* count) {
    Command* c = Command::from(effect_ref);
    if (c == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const GpuHost& g = *c->host->gpu;
    *count = g.ready ? g.offer.device_index + 1 : 0;
    return PF_Err_NONE;
}

PF_Err gpu_device_info(PF_ProgPtr effect_ref, A_u_long index, PF_GPUDeviceInfo* info) {
    if (Command::from(effect_ref) == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    GpuHost* g = device_of(effect_ref, index);
    if (g == nullptr) return PF_Err_INVALID_INDEX;
    *info = PF_GPUDeviceInfo{};
    info->device_framework = PF_GPU_Framework_OPENCL;
    info->compatibleB = 1;
    info->platformPV = g->platform;
    info->devicePV = g->device;
    // The context is withheld only while the set-up command is running; queries made during other
    // commands still receive it.
    const bool hide = g->hide_context && Command::from(effect_ref)->cmd == PF_Cmd_GPU_DEVICE_SETUP;
    info->contextPV = hide ? nullptr : g->context;
    info->command_queuePV = g->queue;
    return PF_Err_NONE;
}

PF_Err gpu_device_access(PF_ProgPtr effect_ref, A_u_long index) {
    if (Command::from(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return device_of(effect_ref, index) != nullptr ? PF_Err_NONE : PF_Err_INVALID_INDEX;
}

// Takes a pointer to the counter's member so that one helper serves all the allocation statistics.
// Calls made outside a render, such as in set-up, have no render state and are not counted.
void count_in_render(PF_ProgPtr effect_ref, int RenderInfo::*field) {
    Command* c = Command::from(effect_ref);
    if (c != nullptr && c->render != nullptr) ++(c->render->info.*field);
}

// Creates a buffer for the effect and records it in `live`, which is what later lets
// gpu_free_device recognise it and the GpuHost destructor reclaim it. A refused allocation and a
// real runtime failure take the same path: the output stays null, the refusal is counted and the
// effect gets an out-of-memory error.
PF_Err gpu_allocate_device(PF_ProgPtr effect_ref, A_u_long index, size_t size, void** memory) {
    if (Command::from(effect_ref) == nullptr || memory == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *memory = nullptr;
    GpuHost* g = device_of(effect_ref, index);
    if (g == nullptr) return PF_Err_INVALID_INDEX;
    cl_int err = kClSuccess;
    // A size of 0 is raised to 1 byte because OpenCL rejects empty buffers, so an effect asking
    // for nothing still gets a handle it can free.
    ClHandle mem = g->refuse_allocations ? nullptr
                                         : g->cl.CreateBuffer(g->context, kClMemReadWrite,
                                                              std::max<size_t>(size, 1), nullptr, &err);
    if (mem == nullptr || err != kClSuccess) {
        if (mem != nullptr) g->cl.ReleaseMemObject(mem);
        count_in_render(effect_ref, &RenderInfo::refused_allocations);
        return PF_Err_OUT_OF_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(g->mem_mu);
        g->live.insert(mem);
    }
    count_in_render(effect_ref, &RenderInfo::device_allocations);
    *memory = mem;
    return PF_Err_NONE;
}

// Releases only handles found in `live`. A second free of the same handle, or a handle from
// elsewhere such as a frame world's memory, is counted as unmatched and refused without reaching
// the runtime.
PF_Err gpu_free_device(PF_ProgPtr effect_ref, A_u_long index, void* memory) {
    Command* c = Command::from(effect_ref);
    if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    GpuHost* g = device_of(effect_ref, index);
    if (g == nullptr) return PF_Err_INVALID_INDEX;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g->mem_mu);
        // Lookup and removal are one step under the lock, so of two threads freeing the same
        // handle only one goes on to release it.
        known = g->live.erase(memory) > 0;
    }
    if (!known) {
        c->host->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    g->cl.ReleaseMemObject(memory);
    count_in_render(effect_ref, &RenderInfo::device_frees);
    return PF_Err_NONE;
}

// The host keeps no cache of freed device memory, so there is nothing to purge: the call reports 0
// bytes and only checks its arguments.
PF_Err gpu_purge_device(PF_ProgPtr effect_ref, A_u_long index, size_t, size_t* purged) {
    if (purged != nullptr) *purged = 0;
    if (Command::from(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return device_of(effect_ref, index) != nullptr ? PF_Err_NONE : PF_Err_INVALID_INDEX;
}

// Plain malloc memory, paired with std::free in gpu_free_host. A size of 0 becomes 1 because
// malloc(0) may return null, which would be mistaken for running out of memory.
PF_Err gpu_allocate_host(PF_ProgPtr effect_ref, size_t size, void** memory) {
    if (Command::from(effect_ref) == nullptr || memory == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *memory = std::malloc(size ? size : 1);
    return *memory ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}

PF_Err gpu_free_host(PF_ProgPtr effect_ref, void* memory) {
    if (Command::from(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    std::free(memory);
    return PF_Err_NONE;
}

PF_Err gpu_purge_host(PF_ProgPtr effect_ref, size_t, size_t* purged) {
    if (purged != nullptr) *purged = 0;
    return Command::from(effect_ref) != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// The effect allocates plain device memory; device worlds are only the ones the host hands it.
PF_Err gpu_create_world(PF_ProgPtr effect_ref, A_u_long, A_long, A_long, PF_RationalScale, PF_Field,
                        PF_PixelFormat, PF_Boolean, PF_EffectWorld** world) {
    if (Command::from(effect_ref) == nullptr || world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *world = nullptr;
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
}

PF_Err gpu_dispose_world(PF_ProgPtr, PF_EffectWorld*) {
    return PF_Err_BAD_CALLBACK_PARAM;
}

// The device memory of a device world of a frame in flight.
ClHandle world_memory(PF_ProgPtr effect_ref, const PF_EffectWorld* world) {
    Command* c = Command::from(effect_ref);
    if (c == nullptr || world == nullptr) return nullptr;
    GpuHost& g = *c->host->gpu;
    std::lock_guard<std::mutex> lock(g.mem_mu);
    auto it = g.worlds.find(world);
    return it != g.worlds.end() ? it->second : nullptr;
}

PF_Err gpu_world_data(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** pix) {
    if (pix == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pix = world_memory(effect_ref, world);
    return *pix != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err gpu_world_size(PF_ProgPtr effect_ref, PF_EffectWorld* world, size_t* size) {
    if (size == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *size = 0;
    if (world_memory(effect_ref, world) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *size = size_t(world->rowbytes) * size_t(world->height);
    return PF_Err_NONE;
}

PF_Err gpu_world_device(PF_ProgPtr effect_ref, PF_EffectWorld* world, A_u_long* index) {
    if (index == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *index = 0;
    if (world_memory(effect_ref, world) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *index = Command::from(effect_ref)->host->gpu->offer.device_index;
    return PF_Err_NONE;
}

// The entries are positional and must follow the order of the suite's declaration.
// gpu_device_access fills two neighbouring slots because it only checks the index; it takes no
// lock and keeps no state that a second function would have to undo.
const PF_GPUDeviceSuite1 kGpuSuite = {
    gpu_device_count, gpu_device_info,   gpu_device_access, gpu_device_access, gpu_allocate_device,
    gpu_free_device,  gpu_purge_device,  gpu_allocate_host, gpu_free_host,     gpu_purge_host,
    gpu_create_world, gpu_dispose_world, gpu_world_data,    gpu_world_size,    gpu_world_device};

}  // namespace

const PF_GPUDeviceSuite1* gpu_device_suite() {
    return &kGpuSuite;
}

// ---- frames -------------------------------------------------------------------------------------------

namespace {

// Rectangles that do not meet give an empty result, not a negative one: 0..10 against 20..30 first
// yields left 20 and right 10, and right is then raised to 20. Loops over the result simply do not
// run.
Rect overlap_of(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Layer pixels (A,R,G,B in the layer's format) → float B,G,R,A straight, as the effect's own
// processor path reads them: 8-bit × 0.003921569, 16-bit × 2^-15, float as stored.
void layer_to_device(const Image& layer, const Rect& rect, const Rect& layer_rect, std::size_t pitch,
                     float* dst) {
    // Only pixels inside both rectangles are written. The rest of `dst` keeps what the caller put
    // there, so the caller must clear it first to get transparent borders.
    const Rect o = overlap_of(rect, layer_rect);
    const float s = layer.depth == PixelDepth::U8    ? 0.003921569f
                    : layer.depth == PixelDepth::U16 ? 1.0f / 32768.0f
                                                     : 1.0f;
    for (int y = o.top; y < o.bottom; ++y) {
        const std::uint8_t* row = layer.row(y);
        // `pitch` counts pixels, padding included, hence the factor of 4 floats. Rows are placed
        // relative to the requested rectangle: with rect.top at 10, layer row 12 goes to device
        // row 2.
        float* out = dst + std::size_t(y - rect.top) * pitch * 4;
        for (int x = o.left; x < o.right; ++x) {
            float argb[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            switch (layer.depth) {
                case PixelDepth::U8:
                    for (int i = 0; i < 4; ++i) argb[i] = float(row[std::size_t(x) * 4 + std::size_t(i)]) * s;
                    break;
                case PixelDepth::U16: {
                    std::uint16_t v[4];
                    // Copied through a local array because the row is a byte pointer; the 8 bytes
                    // are one pixel of four 16-bit channels.
                    std::memcpy(v, row + std::size_t(x) * 8, 8);
                    for (int i = 0; i < 4; ++i) argb[i] = float(v[i]) * s;
                    break;
                }
                case PixelDepth::F32:
                    std::memcpy(argb, row + std::size_t(x) * 16, 16);
                    break;
            }
            float* p = out + std::size_t(x - rect.left) * 4;
            // Reverses the channel order, A,R,G,B to B,G,R,A. device_to_image applies the same
            // reversal on the way back.
            p[0] = argb[3];
            p[1] = argb[2];
            p[2] = argb[1];
            p[3] = argb[0];
        }
    }
}

// Float B,G,R,A → the layer's format: NaN and infinities become 0; integer formats are clamped to
// 0..1 and rounded (8-bit × 255, 16-bit × 32768); floats pass unclamped.
Image device_to_image(const float* src, std::size_t pitch, int width, int height, PixelDepth depth) {
    Image out(width, height, depth);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.row(y);
        const float* in = src + std::size_t(y) * pitch * 4;
        for (int x = 0; x < width; ++x) {
            const float* p = in + std::size_t(x) * 4;
            float argb[4] = {p[3], p[2], p[1], p[0]};
            for (float& v : argb)
                if (!std::isfinite(v)) v = 0.0f;
            switch (depth) {
                case PixelDepth::U8:
                    for (int i = 0; i < 4; ++i)
                        row[std::size_t(x) * 4 + std::size_t(i)] =
                            std::uint8_t(std::clamp(argb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
                    break;
                case PixelDepth::U16: {
                    std::uint16_t v[4];
                    for (int i = 0; i < 4; ++i)
                        v[i] = std::uint16_t(std::clamp(argb[i], 0.0f, 1.0f) * 32768.0f + 0.5f);
                    std::memcpy(row + std::size_t(x) * 8, v, 8);
                    break;
                }
                case PixelDepth::F32:
                    std::memcpy(row + std::size_t(x) * 16, argb, 16);
                    break;
            }
        }
    }
    return out;
}

// One frame on the device: its device worlds (kept in the render state like the processor path's
// worlds), with their memory given back when the frame ends, whatever way it ends.
struct DeviceFrame {
    Host::Impl& h;
    GpuHost& g;
    Command& c;
    RenderState& state;
    // Every buffer made for this frame. The destructor releases from this list, not from the
    // worlds, so a buffer whose upload failed is given back too.
    std::vector<ClHandle> made;
    HostError failure{""};  // a failure of the host's own inside a callback, reported after the command
    bool failed = false;

    // Unregisters the worlds before their memory is released, all under `mem_mu`, so a lookup
    // cannot return a dead handle. An input entry can be null when its check-out failed halfway.
    // The render state must outlive the frame, because its worlds' addresses are used here as
    // keys.
    ~DeviceFrame() {
        std::lock_guard<std::mutex> lock(g.mem_mu);
        for (auto& [id, world] : state.inputs)
            if (world) g.worlds.erase(&world->world);
        if (state.output) g.worlds.erase(&state.output->world);
        for (ClHandle m : made) g.cl.ReleaseMemObject(m);
    }

    // A device world over `rect`: float B,G,R,A rows of width × 16 bytes plus the padding, its memory
    // filled from `pixels` (rows of the world's pitch) or zero. No memory for an empty rectangle.
    std::unique_ptr<OwnedWorld> make_world(const Rect& rect, const std::vector<float>* pixels) {
        // Created with no size of its own, since the pixels go to a device buffer; the fields
        // below then describe that buffer.
        auto w = std::make_unique<OwnedWorld>(0, 0, PixelDepth::F32);
        w->format = PF_PixelFormat_GPU_BGRA128;
        PF_EffectWorld& world = w->world;
        world.width = rect.width();
        world.height = rect.height();
        // A width of 100 with 32 bytes of padding gives 1632 bytes per row, a pitch of 102 pixels.
        world.rowbytes = A_long(rect.width()) * 16 + g.row_padding;
        world.origin_x = rect.left;
        world.origin_y = rect.top;
        world.data = nullptr;  // the pixels live on the device
        world.pix_aspect_ratio = c.in.pixel_aspect_ratio;
        world.extent_hint = {0, 0, rect.width(), rect.height()};
        if (rect.width() <= 0 || rect.height() <= 0) return w;

        const std::size_t bytes = std::size_t(world.rowbytes) * std::size_t(world.height);
        cl_int err = kClSuccess;
        ClHandle mem = g.cl.CreateBuffer(g.context, kClMemReadWrite, bytes, nullptr, &err);
        if (mem == nullptr || err != kClSuccess)
            throw HostError("cannot allocate " + std::to_string(bytes) + " bytes on the OpenCL device (" +
                                std::to_string(err) + ")",
                            PF_Err_OUT_OF_MEMORY);
        // Noted before the upload, so that if the write below throws, the frame's destructor still
        // releases the buffer.
        made.push_back(mem);
        std::vector<float> zeros;
        // A new OpenCL buffer has undefined contents, so the zeros are uploaded explicitly; pixels
        // the effect leaves untouched then read back as transparent.
        if (pixels == nullptr) zeros.assign(bytes / 4, 0.0f);
        const float* src = pixels != nullptr ? pixels->data() : zeros.data();
        // A blocking write: the source may be the local `zeros` or a vector the caller drops soon
        // after, and it must not be read once this returns. When `pixels` is given, it must hold
        // at least `bytes` bytes.
        err = g.cl.EnqueueWriteBuffer(g.queue, mem, kClTrue, 0, bytes, src, 0, nullptr, nullptr);
        if (err != kClSuccess)
            throw HostError("cannot write to the OpenCL device (" + std::to_string(err) + ")");
        std::lock_guard<std::mutex> lock(g.mem_mu);
        // Registered only once the contents are in place, so the suite functions never report a
        // world whose upload failed.
        g.worlds[&w->world] = mem;
        return w;
    }
};

// The frame being rendered on this thread. The check-out callbacks receive only an effect
// reference, and this is how they reach the frame's state.
thread_local DeviceFrame* t_frame = nullptr;

DeviceFrame* frame_of(PF_ProgPtr effect_ref) {
    Command* c = Command::from(effect_ref);
    // The command must match as well as the thread. A callback made from another thread, or with
    // the reference of a different command, finds no frame and is refused.
    if (c == nullptr || t_frame == nullptr || &t_frame->c != c) return nullptr;
    return t_frame;
}

// Nothing may unwind through the effect: a failure of the host's own becomes an error code here and
// is reported with its text once the command has returned.
template <class F>
PF_Err guarded(DeviceFrame& f, F body) {
    try {
        return body();
    } catch (const HostError& e) {
        f.failure = e;
        f.failed = true;
        // An error carrying code 0 is given a non-zero one, since returning 0 would tell the
        // effect that the call had succeeded.
        return e.code() != 0 ? PF_Err(e.code()) : PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (const std::bad_alloc&) {
        f.failure = HostError("out of memory while preparing a device world", PF_Err_OUT_OF_MEMORY);
        f.failed = true;
        return PF_Err_OUT_OF_MEMORY;
    }
}

// The layer over the rectangle pre-render asked for, converted and uploaded at the first check-out.
PF_Err checkout_input(DeviceFrame* f, A_long checkout_id, PF_EffectWorld** pixels) {
    if (f->c.cmd != PF_Cmd_SMART_RENDER_GPU) return PF_Err_INVALID_CALLBACK;
    RenderState& r = f->state;
    *pixels = nullptr;
    auto req = r.requests.find(checkout_id);
    if (req == r.requests.end()) return PF_Err_BAD_CALLBACK_PARAM;  // never asked for in pre-render
    // Creates an empty slot on the first check-out of this id. If the conversion or upload throws,
    // the slot stays null, so a later check-out tries again.
    auto& world = r.inputs[checkout_id];
    if (!world) {
        const Rect& rect = req->second;
        const Rect o = overlap_of(rect, r.layer_rect);
        std::vector<float> pixels_bgra;
        if (rect.width() > 0 && rect.height() > 0) {
            // Must agree with the row length make_world computes, as the vector is uploaded as it
            // stands: for a width of 100 and 32 bytes of padding, (1600 + 32) / 16 = 102 pixels.
            const std::size_t pitch = (std::size_t(rect.width()) * 16 + std::size_t(f->g.row_padding)) / 16;
            pixels_bgra.assign(pitch * 4 * std::size_t(rect.height()), 0.0f);
            layer_to_device(*r.layer, rect, r.layer_rect, pitch, pixels_bgra.data());
        }
        world = f->make_world(rect, &pixels_bgra);
        world->world.world_flags &= ~PF_WorldFlag_WRITEABLE;
        // Marks the part of the world that holds layer pixels, relative to the world's own corner.
        // A request for x 10..50 of a layer spanning 0..40 makes a world 40 wide whose hint covers
        // 0..30; the last 10 columns are zero.
        world->world.extent_hint = {o.left - rect.left, o.top - rect.top, o.right - rect.left,
                                    o.bottom - rect.top};
    }
    *pixels = &world->world;
    // Repeated check-outs of one id return the same world without another upload, but each is
    // counted and needs its own check-in.
    ++r.input_checkouts[checkout_id];
    f->h.count([](Counters& k) { ++k.counts.pixel_checkouts; });
    return PF_Err_NONE;
}

PF_Err gpu_checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
    DeviceFrame* f = frame_of(effect_ref);
    if (f == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    // Outside the guard: what a test throws here is meant to reach the effect.
    if (PF_Err fault = injected_fault(f->h, HostCall::LayerPixels)) return fault;
    return guarded(*f, [&] { return checkout_input(f, checkout_id, pixels); });
}

// Only balances the count of check-outs. The world and its device memory stay valid until the
// frame ends, so the id can be checked out again cheaply.
PF_Err gpu_checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    DeviceFrame* f = frame_of(effect_ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto it = f->state.input_checkouts.find(checkout_id);
    if (it == f->state.input_checkouts.end() || it->second <= 0) {
        f->h.count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    --it->second;
    f->h.count([](Counters& k) { ++k.counts.pixel_checkins; });
    return PF_Err_NONE;
}

PF_Err gpu_checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    DeviceFrame* f = frame_of(effect_ref);
    if (f == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (f->c.cmd != PF_Cmd_SMART_RENDER_GPU) return PF_Err_INVALID_CALLBACK;
    *output = nullptr;
    if (PF_Err fault = injected_fault(f->h, HostCall::OutputCheckout)) return fault;
    return guarded(*f, [&] {
        RenderState& r = f->state;
        // Made on first use and shared by later check-outs in the same frame. For an empty output
        // rectangle the effect still receives a world, but one without device memory.
        if (!r.output) r.output = f->make_world(r.output_rect, nullptr);
        *output = &r.output->world;
        f->h.count([](Counters& k) { ++k.counts.output_checkouts; });
        return PF_Err_NONE;
    });
}

}  // namespace

// Renders one frame by sending the effect the GPU render command and then reading its output world
// back. The device must already have been offered. An error returned by the effect is passed on
// with `out` untouched, while the host's own failures are thrown as HostError.
PF_Err smart_render_on_device(Host::Impl& h, Command& c, RenderState& state, const PF_SmartRenderInput& input,
                              std::optional<Image>& out) {
    GpuHost& g = *h.gpu;
    DeviceFrame frame{h, g, c, state, {}};
    // Makes the frame current for this thread and restores the previous one on every exit. It is
    // declared after `frame` and so destroyed before it, which means callbacks cannot find a frame
    // that is being torn down.
    struct Current {
        DeviceFrame* saved;
        explicit Current(DeviceFrame* f) : saved(t_frame) { t_frame = f; }
        ~Current() { t_frame = saved; }
    } current(&frame);

    PF_SmartRenderInput sr_in = input;
    sr_in.what_gpu = PF_GPU_Framework_OPENCL;
    sr_in.device_index = g.offer.device_index;
    sr_in.gpu_data = g.record;
    PF_SmartRenderCallbacks cb{gpu_checkout_layer_pixels, gpu_checkin_layer_pixels, gpu_checkout_output};
    PF_SmartRenderExtra extra{&sr_in, &cb};
    state.info.gpu_render = true;
    const PF_Err err = h.call(c, PF_Cmd_SMART_RENDER_GPU, nullptr, &extra);
    // Checked before the effect's own result: the host's failure is the root cause and carries the
    // text, and the effect may have swallowed the error code it was given.
    if (frame.failed) throw frame.failure;
    if (err != PF_Err_NONE) return err;

    ClHandle mem = nullptr;
    if (state.output) {
        std::lock_guard<std::mutex> lock(g.mem_mu);
        auto it = g.worlds.find(&state.output->world);
        if (it != g.worlds.end()) mem = it->second;
    }
    if (mem == nullptr) {  // no output checked out, or an empty one: a transparent frame
        out = Image(state.output_rect.width(), state.output_rect.height(), state.depth);
        return err;
    }
    const PF_EffectWorld& world = state.output->world;
    const std::size_t pitch = std::size_t(world.rowbytes) / 16;
    std::vector<float> pixels(pitch * 4 * std::size_t(world.height));
    // A blocking read on the same in-order queue the suite gives to the effect, so work the effect
    // queued there finishes first. The vector has the size of the whole buffer, padding included.
    const cl_int rc = g.cl.EnqueueReadBuffer(g.queue, mem, kClTrue, 0, pixels.size() * sizeof(float),
                                             pixels.data(), 0, nullptr, nullptr);
    if (rc != kClSuccess)
        throw HostError("cannot read the rendered frame back from the OpenCL device (" + std::to_string(rc) +
                        ")");
    out = device_to_image(pixels.data(), pitch, world.width, world.height, state.depth);
    return err;
}

}  // namespace dwhost
