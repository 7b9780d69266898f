/*
 * Checks how the driver function tables are filled, shared and overridden. The fill tests pass
 * fill_opencl_api and fill_cuda_api a made-up symbol lookup from resolver(), which can leave out
 * one name, so they need no real driver. The last two tests use the process-wide accessors instead
 * and must hold whether or not the machine has a driver.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include "gpu/gpu_api.h"

namespace {

// A name's position decides its address in g_entries, and the tests check fixed positions, such as
// 10 for clFinish, so a reordering here must be carried into them.
const char* const kOpenClNames[] = {"clCreateProgramWithSource",
                                    "clBuildProgram",
                                    "clGetProgramBuildInfo",
                                    "clCreateKernel",
                                    "clReleaseKernel",
                                    "clReleaseProgram",
                                    "clSetKernelArg",
                                    "clEnqueueNDRangeKernel",
                                    "clEnqueueWriteBuffer",
                                    "clEnqueueReadBuffer",
                                    "clFinish",
                                    "clCreateBuffer",
                                    "clReleaseMemObject",
                                    "clGetDeviceInfo",
                                    "clGetCommandQueueInfo"};

const char* const kCudaNames[] = {"cuInit",
                                  "cuCtxPushCurrent_v2",
                                  "cuCtxPopCurrent_v2",
                                  "cuModuleLoadDataEx",
                                  "cuModuleUnload",
                                  "cuModuleGetFunction",
                                  "cuLaunchKernel",
                                  "cuMemcpyHtoDAsync_v2",
                                  "cuMemcpyDtoHAsync_v2",
                                  "cuStreamSynchronize",
                                  "cuMemAlloc_v2",
                                  "cuMemFree_v2"};

// Distinct fake entry addresses, one per name; the OpenCL table is only filled, never called.
char g_entries[32];

dw::SymbolResolver resolver(const char* const* names, int count, const std::string& missing,
                            std::map<std::string, void*>* overrides = nullptr) {
    std::map<std::string, void*> table;
    for (int i = 0; i < count; ++i) table[names[i]] = &g_entries[i];
    if (overrides != nullptr)
        for (auto& [name, entry] : *overrides) table[name] = entry;
    // Erasing comes after the overrides, so a name both overridden and missing, as cuInit is in
    // the last CUDA check, is not found.
    table.erase(missing);
    // The lambda keeps its own copy of the table, since the local one is gone when the resolver is
    // used.
    return [table](const char* name) -> void* {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second;
    };
}

int g_init_calls = 0;
// Starts at a value other than the expected 0, so the check passes only if the flags really
// arrived.
unsigned g_init_flags = 99;
int g_init_result = 0;
dw::CUresult fake_init(unsigned flags) {
    ++g_init_calls;
    g_init_flags = flags;
    return g_init_result;
}

TEST(DriverTables, OpenClNeedsEveryOneOfItsFifteenEntries) {
    dw::OpenClApi table;
    ASSERT_TRUE(dw::fill_opencl_api(resolver(kOpenClNames, 15, ""), table));
    EXPECT_TRUE(table.available);
    EXPECT_EQ(reinterpret_cast<void*>(table.clCreateProgramWithSource), &g_entries[0]);
    EXPECT_EQ(reinterpret_cast<void*>(table.clGetCommandQueueInfo), &g_entries[14]);
    EXPECT_EQ(reinterpret_cast<void*>(table.clFinish), &g_entries[10]);

    // Also the three the effect never calls count.
    for (const char* missing : kOpenClNames) {
        SCOPED_TRACE(missing);
        // On the first pass the table still holds the complete fill from above, so a failed fill
        // has to turn available off, not just leave it.
        EXPECT_FALSE(dw::fill_opencl_api(resolver(kOpenClNames, 15, missing), table));
        EXPECT_FALSE(table.available);
    }
}

TEST(DriverTables, CudaIsAvailableOnlyWhenCompleteAndInitialised) {
    // fill_cuda_api calls cuInit, so this name needs a real function; the other addresses point
    // into a char array.
    std::map<std::string, void*> init{{"cuInit", reinterpret_cast<void*>(&fake_init)}};
    dw::CudaApi table;

    g_init_calls = 0;
    g_init_result = 0;
    ASSERT_TRUE(dw::fill_cuda_api(resolver(kCudaNames, 12, "", &init), table));
    EXPECT_EQ(g_init_calls, 1);
    EXPECT_EQ(g_init_flags, 0u);
    EXPECT_EQ(reinterpret_cast<void*>(table.cuMemFree_v2), &g_entries[11]);

    g_init_result = 100;  // no device
    EXPECT_FALSE(dw::fill_cuda_api(resolver(kCudaNames, 12, "", &init), table));
    EXPECT_FALSE(table.available);
    // Success again, so the failures in the loop can come only from the missing name.
    g_init_result = 0;

    for (const char* missing : kCudaNames) {
        if (std::string(missing) == "cuInit") continue;
        SCOPED_TRACE(missing);
        g_init_calls = 0;
        EXPECT_FALSE(dw::fill_cuda_api(resolver(kCudaNames, 12, missing, &init), table));
        EXPECT_EQ(g_init_calls, 0) << "cuInit is not called on an incomplete driver";
    }
    EXPECT_FALSE(dw::fill_cuda_api(resolver(kCudaNames, 12, "cuInit", &init), table));
}

TEST(DriverTables, AccessorsGiveOneAnswerToConcurrentFirstCallers) {
    const dw::OpenClApi* seen_cl[4];
    const dw::CudaApi* seen_cu[4];
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&, i] {
            // Each thread writes only its own slot and the slots are read after the joins, so the
            // arrays need no lock.
            seen_cl[i] = dw::opencl_api();
            seen_cu[i] = dw::cuda_api();
        });
    for (auto& t : threads) t.join();
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(seen_cl[i], seen_cl[0]);
        EXPECT_EQ(seen_cu[i], seen_cu[0]);
    }
    EXPECT_EQ(dw::opencl_api(), seen_cl[0]);
    if (seen_cl[0] != nullptr) {
        EXPECT_TRUE(seen_cl[0]->available);
    }
}

TEST(DriverTables, TestOverrideReplacesAndRestoresTheLoadedTable) {
    const dw::OpenClApi* loaded = dw::opencl_api();
    dw::OpenClApi stand_in;
    stand_in.available = true;
    dw::override_opencl_api_for_testing(&stand_in);
    EXPECT_EQ(dw::opencl_api(), &stand_in);
    // An override of null differs from no override: the accessor answers null until the clear
    // brings the loaded answer back.
    dw::override_opencl_api_for_testing(nullptr);
    EXPECT_EQ(dw::opencl_api(), nullptr);
    dw::clear_driver_overrides_for_testing();
    EXPECT_EQ(dw::opencl_api(), loaded);
}

}  // namespace
