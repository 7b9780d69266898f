/*
 * Implements the driver entry points as plain functions over host memory. Each one first appends
 * to the log of its fake; those that can be made to fail then ask injected(), and only after that
 * do they take effect. Launches from both drivers end in run_launch(), which calls the per-pixel
 * functions of the processor build over the whole grid. The state lives in g_cuda, g_opencl and
 * g_kernel_args, shared by the whole process without a lock, so a test resets it before relying on
 * counts or call numbers.
 */
#include "fake_drivers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/kernel_cpp.h"

namespace fake {
namespace {

using namespace dw;

// The index of a name here is also its index in g_function_tags and g_kernel_tags and its case in
// run_launch(), so all four must keep the same order.
constexpr const char* kEntries[4] = {"dw_tone_area", "dw_tone_blur", "dw_shape", "dw_render"};
// The tags are never read as characters: their addresses serve as the handles given to the caller,
// distinct from each other and from null.
char g_function_tags[4];
char g_module_tag;
char g_context_tag;
char g_program_tag;
char g_kernel_tags[4];

CudaFake g_cuda;
OpenClFake g_opencl;

// True (with the code) when this call is one the test asked to fail, by its number or as the n-th
// call of `key`. The caller has logged itself already, so its number is the last log position.
template <typename Fake>
bool injected(Fake& fake, const std::string& key, int& code) {
    // The key's count goes up even when the call is failed by number, so nth always counts calls
    // made. A Failure of {"HtoD", 1, 7} lets the first HtoD pass and makes the second return 7.
    const int n = fake.seen[key]++;
    const int call = int(fake.log.size()) - 1;
    // Call numbers are tried first, so their code wins when both lists match the same call.
    for (const CallFailure& f : fake.fail_calls) {
        if (f.call == call) {
            code = f.code;
            return true;
        }
    }
    for (const Failure& f : fake.failures) {
        if (f.key == key && f.nth == n) {
            code = f.code;
            return true;
        }
    }
    return false;
}

// Counts a driver object made (+1) or released (-1); a release of one not alive is a fault.
void track(std::map<const void*, int>& live, const void* object, int delta, int& bad) {
    if (delta < 0 && live.find(object) == live.end()) {
        ++bad;
        return;
    }
    // One address can stand for several objects, as every program shares a tag: two creations give
    // 2, two releases bring it to 0 and erase it, and a third release then counts as bad.
    if ((live[object] += delta) == 0) live.erase(object);
}

// Compares addresses only, so a null or foreign handle is simply not found and gives -1.
int entry_index(const void* tag, const char* tags) {
    for (int i = 0; i < 4; ++i) {
        if (tag == &tags[i]) return i;
    }
    return -1;
}

template <typename T>
T* device_arg(void** params, int i) {
    // params[i] points to the value, not to the memory, so the address is copied out first and
    // then used as a host pointer. memcpy also keeps this valid for the byte vectors of the OpenCL
    // side, whatever their alignment.
    CUdeviceptr d = 0;
    std::memcpy(&d, params[i], sizeof(d));
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(d));
}

int int_arg(void** params, int i) {
    int v = 0;
    std::memcpy(&v, params[i], sizeof(v));
    return v;
}

// ---- CUDA --------------------------------------------------------------------------------------

CUresult cu_init(unsigned flags) {
    g_cuda.log.push_back("init");
    // Kept so a test can see what was passed; the result comes from init_result, not from the
    // failure lists.
    g_cuda.init_flags = flags;
    return g_cuda.init_result;
}

CUresult cu_push(CUcontext) {
    g_cuda.log.push_back("push");
    int code = 0;
    if (injected(g_cuda, "push", code)) return code;
    ++g_cuda.pushes;
    return CUDA_SUCCESS;
}

CUresult cu_pop(CUcontext* popped) {
    g_cuda.log.push_back("pop");
    ++g_cuda.pops;  // calls: a pop that fails was still made
    int code = 0;
    if (injected(g_cuda, "pop", code)) return code;
    // The output is written only on success, so a failed pop leaves the caller's variable as it
    // was.
    if (popped != nullptr) *popped = reinterpret_cast<CUcontext>(&g_context_tag);
    return CUDA_SUCCESS;
}

CUresult cu_load(CUmodule* module, const void* image, unsigned options, CUjit_option*, void**) {
    g_cuda.log.push_back("load " + std::to_string(options));
    // The image is measured as zero-terminated text, and before the failure check, so a failed
    // load still reports its length.
    g_cuda.loaded_image_length = image != nullptr ? std::strlen(static_cast<const char*>(image)) : 0;
    int code = 0;
    if (injected(g_cuda, "load", code)) return code;
    *module = reinterpret_cast<CUmodule>(&g_module_tag);
    // Every load hands out the same handle, so modules are told apart only by this count: two
    // loads need two unloads, and a third unload is a bad one.
    ++g_cuda.live_modules;
    return CUDA_SUCCESS;
}

CUresult cu_unload(CUmodule module) {
    const bool ours = module == reinterpret_cast<CUmodule>(&g_module_tag);
    g_cuda.log.push_back(ours ? "unload" : "unload ?");
    if (!ours || g_cuda.live_modules == 0) {
        ++g_cuda.bad_unloads;
        return 400;  // invalid handle
    }
    --g_cuda.live_modules;
    return CUDA_SUCCESS;
}

CUresult cu_get(CUfunction* function, CUmodule, const char* name) {
    // The entry name is part of the key, so a test can fail the lookup of one kernel and let the
    // others through.
    const std::string key = std::string("get ") + name;
    g_cuda.log.push_back(key);
    int code = 0;
    if (injected(g_cuda, key, code)) return code;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kEntries[i]) == 0) {
            *function = reinterpret_cast<CUfunction>(&g_function_tags[i]);
            return CUDA_SUCCESS;
        }
    }
    return 500;  // not found
}

// Runs one kernel over nx by ny points, one after the other on the calling thread. Each case reads
// its parameters by position, so the indexes must match the order in which the back end passes
// them. An entry of -1 falls to the default and does nothing.
void run_launch(int entry, unsigned nx, unsigned ny, void** params) {
    const int w = int(nx), h = int(ny);
    const DW_Params* P = device_arg<const DW_Params>(params, 0);
    switch (entry) {
        case 0: {
            const DW_F4* in = device_arg<const DW_F4>(params, 1);
            DW_F4* tg = device_arg<DW_F4>(params, 2);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) dwk::dw_tone_area_px(P, in, tg, i, j);
            break;
        }
        case 1: {
            const DW_F4* src = device_arg<const DW_F4>(params, 1);
            DW_F4* dst = device_arg<DW_F4>(params, 2);
            const int dir = int_arg(params, 3);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) dwk::dw_tone_blur_px(P, src, dst, dir, i, j);
            break;
        }
        case 2: {
            const DW_F4* segs = device_arg<const DW_F4>(params, 1);
            const int* items = device_arg<const int>(params, 2);
            float* sg = device_arg<float>(params, 3);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) dwk::dw_shape_px(P, segs, items, sg, i, j);
            break;
        }
        case 3: {
            const DW_F4* in = device_arg<const DW_F4>(params, 1);
            const DW_F4* tg = device_arg<const DW_F4>(params, 2);
            const float* sg = device_arg<const float>(params, 3);
            DW_F4* out = device_arg<DW_F4>(params, 4);
            // cu_launch() reads the same positions 5 and 6 for its record, so both places must
            // change together.
            const int row0 = int_arg(params, 5), row1 = int_arg(params, 6);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) dwk::dw_render_px(P, in, tg, sg, out, x, y, row0, row1);
            break;
        }
        default:
            break;
    }
}

CUresult cu_launch(CUfunction function, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                   unsigned bz, unsigned shared, CUstream, void** params, void** extra) {
    // An unknown handle gives -1 and is recorded as "?", so a wrong function shows in the log and
    // in launches.
    const int entry = entry_index(function, g_function_tags);
    const std::string name = entry >= 0 ? kEntries[entry] : "?";
    g_cuda.log.push_back("launch " + name);
    Launch l{name, {gx, gy, gz}, {bx, by, bz}, shared, extra != nullptr};
    if (entry == 3) {
        l.row0 = int_arg(params, 5);
        l.row1 = int_arg(params, 6);
    }
    if (entry == 1) l.dir = int_arg(params, 3);
    if (g_cuda.watched != nullptr) {
        auto* m = const_cast<std::mutex*>(g_cuda.watched);
        l.lock_held = !m->try_lock();
        if (!l.lock_held) m->unlock();
    }
    // Recorded before the failure check, so launches also holds the ones that were made to fail.
    g_cuda.launches.push_back(l);
    int code = 0;
    if (injected(g_cuda, "launch " + name, code)) return code;
    // CUDA counts a grid in blocks, so the point count is grid times block: a grid of 4x3x1 with
    // blocks of 16x8x1 runs 64 by 24 points. The z sizes are folded into the rows.
    if (g_cuda.execute) run_launch(entry, gx * bx, gy * by * gz * bz, params);
    return CUDA_SUCCESS;
}

CUresult cu_htod(CUdeviceptr dst, const void* src, std::size_t bytes, CUstream) {
    g_cuda.log.push_back("HtoD " + std::to_string(bytes));
    int code = 0;
    if (injected(g_cuda, "HtoD", code)) return code;
    const auto* p = static_cast<const unsigned char*>(src);
    // Keeps a copy of the bytes, since the source may change after the call. A copy that was made
    // to fail is neither kept nor carried out.
    g_cuda.uploads.emplace_back(p, p + bytes);
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(dst)), src, bytes);
    return CUDA_SUCCESS;
}

CUresult cu_dtoh(void* dst, CUdeviceptr src, std::size_t bytes, CUstream) {
    g_cuda.log.push_back("DtoH " + std::to_string(bytes));
    int code = 0;
    if (injected(g_cuda, "DtoH", code)) return code;
    // The copy is done before the call returns, although the entry is an asynchronous one, so the
    // data is there even before a sync.
    std::memcpy(dst, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(src)), bytes);
    return CUDA_SUCCESS;
}

CUresult cu_sync(CUstream) {
    // Nothing is ever pending here; the log position is what lets a test check that a sync was
    // made, and when.
    g_cuda.log.push_back("sync");
    int code = 0;
    if (injected(g_cuda, "sync", code)) return code;
    return CUDA_SUCCESS;
}

// Device memory comes from the host: these two must never be called.
CUresult cu_alloc(CUdeviceptr*, std::size_t) {
    // The log entry is what gives a wrong call away; the error code makes the caller see a failure
    // as well.
    g_cuda.log.push_back("cuMemAlloc");
    return 1;
}

CUresult cu_free(CUdeviceptr) {
    g_cuda.log.push_back("cuMemFree");
    return 1;
}

// ---- OpenCL ------------------------------------------------------------------------------------

int kernel_index(cl_kernel k) {
    return entry_index(k, g_kernel_tags);
}

std::string kernel_name(cl_kernel k) {
    const int i = kernel_index(k);
    return i >= 0 ? kEntries[i] : "?";
}

// Arguments set per kernel (the stand-in's kernels are shared by every program), by entry and index.
std::map<int, std::vector<std::vector<unsigned char>>> g_kernel_args;

cl_program cl_create_program(cl_context, cl_uint count, const char** strings, const std::size_t* lengths,
                             cl_int* err) {
    g_opencl.log.push_back("create program " + std::to_string(count));
    // Only the first string is measured: by its given length if there is one, otherwise up to its
    // terminating zero.
    g_opencl.source_length = lengths != nullptr ? lengths[0] : std::strlen(strings[0]);
    int code = 0;
    if (injected(g_opencl, "create program", code)) {
        *err = code;
        return nullptr;
    }
    *err = CL_SUCCESS;
    // Tracked only on success, so a creation that was made to fail leaves nothing to release.
    track(g_opencl.live, &g_program_tag, +1, g_opencl.bad_releases);
    return reinterpret_cast<cl_program>(&g_program_tag);
}

cl_int cl_build(cl_program, cl_uint devices, const cl_device_id*, const char* options,
                void (*)(cl_program, void*), void*) {
    // The options are put in quotes so that spaces at either end show. They are appended as text
    // and must not be null.
    g_opencl.log.push_back("build " + std::to_string(devices) + " '" + options + "'");
    int code = 0;
    if (injected(g_opencl, "build", code)) return code;
    return CL_SUCCESS;
}

cl_int cl_build_info(cl_program, cl_device_id, cl_program_build_info what, std::size_t size, void* value,
                     std::size_t* size_ret) {
    g_opencl.log.push_back("build info " + std::to_string(size));
    int code = 0;
    if (injected(g_opencl, "build info", code)) return code;
    if (what != CL_PROGRAM_BUILD_LOG) return -30;
    // The size includes the terminating zero: the default log has 21 characters, so 22 is
    // reported. A caller can ask with a null value first and then come back with a buffer of that
    // size; both calls are logged and counted under the same key.
    const std::size_t need = g_opencl.build_log.size() + 1;
    if (size_ret != nullptr) *size_ret = need;
    if (value != nullptr) {
        if (size < need) return -30;
        std::memcpy(value, g_opencl.build_log.c_str(), need);
    }
    return CL_SUCCESS;
}

cl_kernel cl_create_kernel(cl_program, const char* name, cl_int* err) {
    g_opencl.log.push_back(std::string("kernel ") + name);
    int code = 0;
    if (injected(g_opencl, std::string("kernel ") + name, code)) {
        *err = code;
        return nullptr;
    }
    // Acts on every request for this name, unlike an injected failure, which hits one chosen call.
    if (g_opencl.missing_kernel == name) {
        *err = -46;  // invalid kernel name
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kEntries[i]) == 0) {
            *err = CL_SUCCESS;
            track(g_opencl.live, &g_kernel_tags[i], +1, g_opencl.bad_releases);
            return reinterpret_cast<cl_kernel>(&g_kernel_tags[i]);
        }
    }
    *err = -46;
    return nullptr;
}

cl_int cl_release_kernel(cl_kernel k) {
    g_opencl.log.push_back("release kernel " + kernel_name(k));
    // Counts every call, even for a kernel that is not alive; that case shows in bad_releases,
    // while the call itself still succeeds.
    ++g_opencl.released_kernels;
    track(g_opencl.live, k, -1, g_opencl.bad_releases);
    return CL_SUCCESS;
}

cl_int cl_release_program(cl_program program) {
    g_opencl.log.push_back("release program");
    ++g_opencl.released_programs;
    track(g_opencl.live, program, -1, g_opencl.bad_releases);
    return CL_SUCCESS;
}

cl_int cl_set_arg(cl_kernel k, cl_uint index, std::size_t size, const void* value) {
    std::string entry = "arg " + kernel_name(k) + " " + std::to_string(index) + " ";
    // The size alone decides how the value is logged: 4 bytes read as an int, such as "arg
    // dw_tone_blur 3 int 1", anything else by its size, such as "arg dw_shape 0 mem 8".
    if (size == 4) {
        std::int32_t v = 0;
        std::memcpy(&v, value, 4);
        entry += "int " + std::to_string(v);
    } else {
        entry += "mem " + std::to_string(size);
    }
    g_opencl.log.push_back(entry);
    int code = 0;
    // The key names neither kernel nor index, so nth counts the arguments of all kernels together.
    if (injected(g_opencl, "arg", code)) return code;
    if (g_opencl.execute) {
        const auto* bytes = static_cast<const unsigned char*>(value);
        auto& args = g_kernel_args[kernel_index(k)];
        // Arguments may come in any order: setting index 2 first makes three slots, with 0 and 1
        // empty until they are set.
        if (args.size() <= index) args.resize(index + 1);
        // Stores the bytes themselves, as clSetKernelArg does, so the caller may reuse its
        // variable at once. They stay set for later launches until replaced.
        args[index].assign(bytes, bytes + size);
    }
    return CL_SUCCESS;
}

cl_int cl_ndrange(cl_command_queue, cl_kernel k, cl_uint dims, const std::size_t* offset,
                  const std::size_t* global, const std::size_t* local, cl_uint waits, const cl_event*,
                  cl_event* event) {
    const std::string name = kernel_name(k);
    // A 64 by 48 range logs as "ndrange dw_render 2d 64x48"; with one dimension the second number
    // is 0, though the run below then uses one row.
    std::string entry = "ndrange " + name + " " + std::to_string(dims) + "d " + std::to_string(global[0]) +
                        "x" + std::to_string(dims > 1 ? global[1] : 0);
    // The run below ignores offset, local size, wait list and event, so their use is marked in the
    // log for a test to notice.
    if (offset != nullptr || local != nullptr || waits != 0 || event != nullptr) entry += " extras";
    g_opencl.log.push_back(entry);
    int code = 0;
    if (injected(g_opencl, "ndrange " + name, code)) return code;
    if (g_opencl.execute) {
        // The stored arguments in the layout of a CUDA parameter array: pointers to the values.
        auto& args = g_kernel_args[kernel_index(k)];
        // The highest position run_launch() reads is 6, for dw_render, so eight slots are enough.
        // The pointers lead into the stored vectors, which do not change during the run.
        void* params[8] = {};
        for (std::size_t i = 0; i < args.size() && i < 8; ++i) params[i] = args[i].data();
        // The global size already counts work items, so there is no block size to multiply by as
        // in cu_launch().
        run_launch(kernel_index(k), unsigned(global[0]), unsigned(dims > 1 ? global[1] : 1), params);
    }
    return CL_SUCCESS;
}

cl_int cl_write(cl_command_queue, cl_mem mem, cl_bool blocking, std::size_t offset, std::size_t size,
                const void* source, cl_uint, const cl_event*, cl_event*) {
    // A plain write logs as "write 256", a non-blocking one at an offset as "write 256 async at
    // 64". Both are carried out before the call returns.
    g_opencl.log.push_back("write " + std::to_string(size) + (blocking ? "" : " async") +
                           (offset != 0 ? " at " + std::to_string(offset) : ""));
    int code = 0;
    if (injected(g_opencl, "write", code)) return code;
    std::memcpy(reinterpret_cast<unsigned char*>(mem) + offset, source, size);
    return CL_SUCCESS;
}

cl_int cl_read(cl_command_queue, cl_mem mem, cl_bool blocking, std::size_t offset, std::size_t size,
               void* target, cl_uint, const cl_event*, cl_event*) {
    g_opencl.log.push_back("read " + std::to_string(size) + (blocking ? "" : " async") +
                           (offset != 0 ? " at " + std::to_string(offset) : ""));
    int code = 0;
    if (injected(g_opencl, "read", code)) return code;
    // The offset is in bytes, hence the cast before it is added.
    std::memcpy(target, reinterpret_cast<const unsigned char*>(mem) + offset, size);
    return CL_SUCCESS;
}

cl_int cl_finish(cl_command_queue) {
    g_opencl.log.push_back("finish");
    int code = 0;
    if (injected(g_opencl, "finish", code)) return code;
    return CL_SUCCESS;
}

cl_mem cl_create_buffer(cl_context, cl_mem_flags, std::size_t, void*, cl_int* err) {
    g_opencl.log.push_back("clCreateBuffer");
    // Always fails, like the release and device info calls below: each only leaves its name in the
    // log and does no work.
    if (err != nullptr) *err = -30;
    return nullptr;
}

cl_int cl_release_mem(cl_mem) {
    g_opencl.log.push_back("clReleaseMemObject");
    return -30;
}

cl_int cl_device_info(cl_device_id, cl_device_info, std::size_t, void*, std::size_t*) {
    g_opencl.log.push_back("clGetDeviceInfo");
    return -30;
}

cl_int cl_queue_info(cl_command_queue, cl_command_queue_info what, std::size_t size, void* value,
                     std::size_t*) {
    g_opencl.log.push_back("queue info");
    int code = 0;
    if (injected(g_opencl, "queue info", code)) return code;
    // Answers just the one query, and only into a buffer large enough for the whole bit field.
    if (what != CL_QUEUE_PROPERTIES || size < sizeof(cl_command_queue_properties)) return -30;
    const cl_command_queue_properties props =
        g_opencl.out_of_order ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0;
    std::memcpy(value, &props, sizeof(props));
    return CL_SUCCESS;
}

}  // namespace

CudaFake& cuda() {
    return g_cuda;
}
void reset_cuda() {
    // Assigns in place, so references from cuda() stay valid while log, counts, failure lists and
    // settings go back to their defaults.
    g_cuda = CudaFake{};
}

const CudaApi& cuda_table() {
    // Built once and safe to keep across resets, since it holds function pointers and no test
    // state. available is set by hand, so cuInit is not called on this path.
    static const CudaApi table = [] {
        CudaApi t;
        t.available = true;
        t.cuInit = cu_init;
        t.cuCtxPushCurrent_v2 = cu_push;
        t.cuCtxPopCurrent_v2 = cu_pop;
        t.cuModuleLoadDataEx = cu_load;
        t.cuModuleUnload = cu_unload;
        t.cuModuleGetFunction = cu_get;
        t.cuLaunchKernel = cu_launch;
        t.cuMemcpyHtoDAsync_v2 = cu_htod;
        t.cuMemcpyDtoHAsync_v2 = cu_dtoh;
        t.cuStreamSynchronize = cu_sync;
        t.cuMemAlloc_v2 = cu_alloc;
        t.cuMemFree_v2 = cu_free;
        return t;
    }();
    return table;
}

OpenClFake& opencl() {
    return g_opencl;
}
void reset_opencl() {
    g_opencl = OpenClFake{};
    // The arguments live outside OpenClFake and would otherwise carry addresses from an earlier
    // test into the next one.
    g_kernel_args.clear();
}

int OpenClFake::live_objects() const {
    int n = 0;
    // Adds the counts rather than taking the map's size, because a kernel created twice is one key
    // with a count of 2.
    for (const auto& [object, count] : live) n += count;
    return n;
}

const OpenClApi& opencl_table() {
    static const OpenClApi table = [] {
        OpenClApi t;
        t.available = true;
        t.clCreateProgramWithSource = cl_create_program;
        t.clBuildProgram = cl_build;
        t.clGetProgramBuildInfo = cl_build_info;
        t.clCreateKernel = cl_create_kernel;
        t.clReleaseKernel = cl_release_kernel;
        t.clReleaseProgram = cl_release_program;
        t.clSetKernelArg = cl_set_arg;
        t.clEnqueueNDRangeKernel = cl_ndrange;
        t.clEnqueueWriteBuffer = cl_write;
        t.clEnqueueReadBuffer = cl_read;
        t.clFinish = cl_finish;
        t.clCreateBuffer = cl_create_buffer;
        t.clReleaseMemObject = cl_release_mem;
        t.clGetDeviceInfo = cl_device_info;
        t.clGetCommandQueueInfo = cl_queue_info;
        return t;
    }();
    return table;
}

// ---- memory ------------------------------------------------------------------------------------

void* HostDeviceMemory::raw(std::size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes become 32, and 0
    // stays 0 and is raised to 16 below.
    const std::size_t rounded = (bytes + 15) / 16 * 16;
    void* p = std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0xFF, rounded == 0 ? 16 : rounded);  // NaN in every float
    return p;
}

void* HostDeviceMemory::make(std::size_t bytes) {
    void* p = raw(bytes);
    // Kept apart from live_, so these buffers do not show in live() and stay allocated until the
    // destructor, even if one is passed to the free callback.
    owned_.push_back(p);
    return p;
}

dw::DeviceMemory HostDeviceMemory::callbacks() {
    dw::DeviceMemory m;
    // The callbacks capture this, so the object must outlive every copy of the returned
    // DeviceMemory.
    m.allocate = [this](std::size_t bytes) -> void* {
        // The index counts requests, including the one that fails: with fail_at at 2 the third
        // request returns null, is listed in sizes and is missing from made.
        const int index = int(sizes.size());
        sizes.push_back(bytes);
        if (index == fail_at) return nullptr;
        void* p = raw(bytes);
        live_[p] = bytes;
        made.push_back(p);
        return p;
    };
    m.free = [this](void* p) {
        // Every address is noted, even null, a repeated or an unknown one, but only a live one is
        // released, so a double free shows in the list without harming the heap.
        freed.push_back(p);
        auto it = live_.find(p);
        if (it != live_.end()) {
            std::free(p);
            live_.erase(it);
        }
    };
    return m;
}

HostDeviceMemory::~HostDeviceMemory() {
    // Frees what the code under test left behind; a leak has to be checked through live() before
    // this point.
    for (auto& [p, bytes] : live_) std::free(p);
    for (void* p : owned_) std::free(p);
}

}  // namespace fake
