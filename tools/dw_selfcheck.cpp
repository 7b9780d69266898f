// Reports the render block layout and the state of the renderer's three builds on this machine:
// the processor build (renders a tiny tone fixture), the OpenCL build (the embedded text built on
// the system's OpenCL runtime) and the CUDA build (the embedded PTX, assembled with ptxas when
// present). Exits non-zero only when the processor checks fail; the device builds are optional.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/DotwrightKernel.h"
#include "kernel/generated/kernel_texts.h"

// The OpenCL runtime's compiler (PoCL on LLVM) keeps allocations to the end of the process; they are
// not ours to free. Read by LeakSanitizer in sanitizer builds, ignored otherwise.
extern "C" const char* __lsan_default_suppressions() {
    // One pattern a line: a leak is left out of the report when a pattern matches a module,
    // function or source file in its allocation stack.
    return "leak:libLLVM\nleak:libpocl\nleak:libOpenCL\nleak:libclang\n";
}

namespace {

// Looked up by both device builds, as kernels of the built OpenCL program and as .entry names in
// the PTX text. A missing name is printed and changes nothing else.
const char* const k_entries[] = {"dw_tone_area", "dw_tone_blur", "dw_shape", "dw_render"};

// Cleared by a failing check and not set again, so one failure decides the result of
// processor_build. The device builds don't call check and so cannot clear it.
bool g_ok = true;

// Records a failure and carries on, so one run reports every processor check.
void check(bool cond, const char* what) {
    std::printf("  %-52s %s\n", what, cond ? "ok" : "FAILED");
    if (!cond) g_ok = false;
}

// Prints offsets for reading against another build's layout and judges none of them; the
// comparisons are in processor_build.
void print_layout() {
    std::printf("Render block: %zu bytes, %zu words\n", sizeof(DW_Params), sizeof(DW_Params) / 4);
    struct Field {
        const char* name;
        std::size_t offset;
    } fields[] = {
        {"out_x0", offsetof(DW_Params, out_x0)},
        {"in_pitch", offsetof(DW_Params, in_pitch)},
        {"p2w_x", offsetof(DW_Params, p2w_x)},
        {"pattern", offsetof(DW_Params, pattern)},
        {"cell", offsetof(DW_Params, cell)},
        {"num_plates", offsetof(DW_Params, num_plates)},
        {"tone_a", offsetof(DW_Params, tone_a)},
        {"has_shape", offsetof(DW_Params, has_shape)},
        {"pal_r[0]", offsetof(DW_Params, pal_r)},
        {"bg_mode", offsetof(DW_Params, bg_mode)},
        {"tg_x0", offsetof(DW_Params, tg_x0)},
        {"sg_x0", offsetof(DW_Params, sg_x0)},
        {"bin_x0", offsetof(DW_Params, bin_x0)},
        {"seed", offsetof(DW_Params, seed)},
        {"plates[0].cos_t", offsetof(DW_Params, plates[0].cos_t)},
        {"plates[3].seed", offsetof(DW_Params, plates[3].seed)},
        {"masks[0].seg_begin", offsetof(DW_Params, masks[0].seg_begin)},
        {"masks[31].pad2", offsetof(DW_Params, masks[31].pad2)},
    };
    // Offsets are shown in 4-byte words: byte 436 prints as word 109.
    for (const Field& f : fields) std::printf("  word %3zu  %s\n", f.offset / 4, f.name);
}

bool processor_build() {
    std::printf("Processor build:\n");
    // 1588 bytes are 397 words. With plates at word 109 and masks at word 141, the plates span 32
    // words and 256 remain from the masks to the end. Adding or resizing a field breaks at least
    // one of these three checks.
    check(sizeof(DW_Params) == 1588, "block is 1588 bytes");
    check(offsetof(DW_Params, plates[0].cos_t) == 109 * 4, "plates[0].cos_t is word 109");
    check(offsetof(DW_Params, masks[0].seg_begin) == 141 * 4, "masks[0].seg_begin is word 141");
    check(dwk::dw_hash(1u) == 0x688990c0u && dwk::dw_hash3(1, 2, 3u) == 0xbd77dd02u, "integer hashes");

    // A 6 x 4 layer, left half black, right half white, opaque; tone cells of 2 px, blurred.
    DW_Params P{};
    // Three by two cells of step 2 cover the 6 x 4 layer exactly, so no cell is cut by its edge.
    // The pitch equals the width because the rows are packed, as the index y * 6 + x below
    // assumes.
    P.in_w = 6;
    P.in_h = 4;
    P.in_pitch = 6;
    P.tg_step = 2;
    P.tg_w = 3;
    P.tg_h = 2;
    P.blur_sigma = 0.8f;
    P.blur_r = 2;
    std::vector<DW_F4> in(24);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // The edge lies between columns 2 and 3, inside the middle cell, which therefore
            // averages to 0.5.
            float v = x < 3 ? 0.0f : 1.0f;
            in[y * 6 + x] = DW_F4{v, v, v, 1.0f};
        }
    }
    std::vector<DW_F4> tg(6), tmp(6);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) dwk::dw_tone_area_px(&P, in.data(), tg.data(), i, j);
    // Exact comparison works because averages of zeros and ones over four pixels have no rounding
    // error here. Columns 0-1 give 0, 2-3 give 0.5 and 4-5 give 1. This must be tested before the
    // blur overwrites tg.
    bool area_ok = tg[0].x == 0.0f && tg[1].x == 0.5f && tg[2].x == 1.0f && tg[4].w == 1.0f;
    check(area_ok, "tone area averages");
    // The first pass reads tg and writes tmp, the second goes back from tmp to tg. Each pass must
    // cover all six cells before the next begins, since a blurred cell depends on its neighbours.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) dwk::dw_tone_blur_px(&P, tg.data(), tmp.data(), 0, i, j);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) dwk::dw_tone_blur_px(&P, tmp.data(), tg.data(), 1, i, j);
    // Symmetric blur around the middle column keeps it at 0.5, the ends move towards it.
    bool blur_ok = std::fabs(tg[1].x - 0.5f) < 1e-6f && tg[0].x > 0.0f && tg[0].x < 0.5f &&
                   std::fabs(tg[0].x + tg[2].x - 1.0f) < 1e-6f && std::fabs(tg[3].w - 1.0f) < 1e-6f;
    // The inputs 0, 0.5, 1 mirror each other around 0.5, so the two ends must still add up to 1.
    // Alpha is 1 in every cell and has to stay 1, which fails if the weights are not normalised.
    check(blur_ok, "tone blur");
    return g_ok;
}

// Compiles the text separately for each device of each platform and looks up the kernels, without
// running them. A failure is printed and the loop moves on to the next device.
void opencl_build() {
    std::printf("OpenCL build:\n");
    std::string text = dw_opencl_text();
    std::printf("  embedded text: %zu characters\n", text.size());
    cl_uint np = 0;
    if (clGetPlatformIDs(0, nullptr, &np) != CL_SUCCESS || np == 0) {
        std::printf("  no OpenCL platform\n");
        return;
    }
    std::vector<cl_platform_id> platforms(np);
    clGetPlatformIDs(np, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
        char pname[256] = {0};
        // The zeroed buffer and the withheld last byte leave a terminator in place for printf,
        // even when the query fails.
        clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof pname - 1, pname, nullptr);
        cl_uint nd = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &nd) != CL_SUCCESS || nd == 0) {
            std::printf("  platform \"%s\": no devices\n", pname);
            continue;
        }
        std::vector<cl_device_id> devices(nd);
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, nd, devices.data(), nullptr);
        for (cl_device_id device : devices) {
            char dname[256] = {0}, cver[128] = {0};
            clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof dname - 1, dname, nullptr);
            clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_VERSION, sizeof cver - 1, cver, nullptr);
            std::printf("  platform \"%s\", device \"%s\" (%s)\n", pname, dname, cver);
            cl_int err = 0;
            cl_context ctx = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
            if (err != CL_SUCCESS) {
                std::printf("    cannot create a context (%d)\n", err);
                continue;
            }
            const char* src = text.c_str();
            std::size_t len = text.size();
            // If creation fails, err keeps its code and the build is skipped, so the failure
            // branch below reports the creation error.
            cl_program prog = clCreateProgramWithSource(ctx, 1, &src, &len, &err);
            auto t0 = std::chrono::steady_clock::now();
            // Without a callback the call returns only when the build has finished, so the time
            // measured covers the whole compilation.
            if (prog) err = clBuildProgram(prog, 1, &device, "", nullptr, nullptr);
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (err != CL_SUCCESS) {
                std::printf("    build FAILED (%d)\n", err);
                if (prog) {
                    std::size_t size = 0;
                    // The first query gets the log's length, the second fills a string of that
                    // size.
                    clGetProgramBuildInfo(prog, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
                    std::string log(size, '\0');
                    if (size)
                        clGetProgramBuildInfo(prog, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
                    std::printf("%s\n", log.c_str());
                }
            } else {
                std::printf("    build ok (%.0f ms)\n", ms);
                for (const char* name : k_entries) {
                    cl_kernel k = clCreateKernel(prog, name, &err);
                    std::printf("    kernel %-14s %s\n", name, k ? "present" : "missing");
                    if (k) clReleaseKernel(k);
                }
            }
            if (prog) clReleaseProgram(prog);
            clReleaseContext(ctx);
        }
    }
}

// Returns the first executable ptxas in PATH order, with the usual CUDA folder tried last, or an
// empty string when there is none.
std::string find_ptxas() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/local/cuda/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An unset PATH leaves ":/usr/local/cuda/bin", whose first piece is empty; skipping it
        // avoids trying "/ptxas".
        if (dir.empty()) continue;
        std::string candidate = dir + "/ptxas";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Works on the PTX as text and with the assembler alone, so it needs no CUDA device or driver.
void cuda_build() {
    std::printf("CUDA build:\n");
    if (!dw_has_ptx()) {
        std::printf("  no PTX embedded (the build found no nvcc)\n");
        return;
    }
    std::string ptx = dw_ptx_text();
    std::size_t target = ptx.find(".target ");
    // Skips the 8 characters of ".target " and takes the rest of the line: ".target sm_70" gives
    // "sm_70".
    std::string arch =
        target == std::string::npos ? "?" : ptx.substr(target + 8, ptx.find('\n', target) - target - 8);
    std::printf("  PTX embedded: %zu characters, target %s\n", ptx.size(), arch.c_str());
    for (const char* name : k_entries) {
        // The opening bracket ends the name, so a longer entry that merely begins with it does not
        // count.
        bool present = ptx.find(std::string(".entry ") + name + "(") != std::string::npos;
        std::printf("    entry %-15s %s\n", name, present ? "present" : "missing");
    }
    std::string ptxas = find_ptxas();
    if (ptxas.empty()) {
        std::printf("  ptxas not found: not assembled\n");
        return;
    }
    // mkdtemp writes the unique name over the X's, so this must be a writable array. Each run gets
    // its own folder.
    char dir_template[] = "/tmp/dw_selfcheck.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        std::printf("  cannot make a temporary folder: not assembled\n");
        return;
    }
    std::string dir = dir_template;
    std::string in = dir + "/dotwright.ptx", out = dir + "/dotwright.cubin", log = dir + "/ptxas.log";
    {
        // The stream's scope ends before ptxas starts, so the text is flushed and the file closed
        // by then.
        std::ofstream f(in, std::ios::binary);
        f << ptx;
    }
    // The quotes keep paths with spaces whole. Standard error is redirected after standard output,
    // so both end up in the log.
    std::string cmd =
        "\"" + ptxas + "\" -arch=" + arch + " -o \"" + out + "\" \"" + in + "\" > \"" + log + "\" 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream lf(log);
    std::string msg((std::istreambuf_iterator<char>(lf)), std::istreambuf_iterator<char>());
    std::printf("  ptxas -arch=%s: %s\n%s", arch.c_str(), rc == 0 ? "assembles" : "FAILED",
                rc == 0 ? "" : msg.c_str());
    // The log has been read by now, and rmdir needs an empty folder. After a failed assembly the
    // output file may not exist, and its failed removal is ignored.
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(log.c_str());
    rmdir(dir.c_str());
}

}  // namespace

int main() {
    print_layout();
    // Kept for the last line and the exit code, after device reports that can be long.
    bool ok = processor_build();
    opencl_build();
    cuda_build();
    std::printf("%s\n", ok ? "processor build: ok" : "processor build: FAILED");
    return ok ? 0 : 1;
}
