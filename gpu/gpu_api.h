// Graphics driver tables: the OpenCL runtime and the CUDA driver, loaded at run time.
//
// The effect never links against either driver. The few driver types it needs are declared here
// as opaque handles and plain integers, with the values the drivers publish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(_WIN32)
#define DW_DRIVER_CALL __stdcall
#else
#define DW_DRIVER_CALL
#endif

namespace dw {

// ---- OpenCL ------------------------------------------------------------------------------------
using cl_int = std::int32_t;
using cl_uint = std::uint32_t;
using cl_ulong = std::uint64_t;
using cl_bool = cl_uint;
using cl_bitfield = cl_ulong;
using cl_command_queue_properties = cl_bitfield;
using cl_mem_flags = cl_bitfield;
using cl_program_build_info = cl_uint;
using cl_device_info = cl_uint;
using cl_command_queue_info = cl_uint;

using cl_context = struct dw_cl_context_opaque*;
using cl_device_id = struct dw_cl_device_opaque*;
using cl_command_queue = struct dw_cl_queue_opaque*;
using cl_mem = struct dw_cl_mem_opaque*;
using cl_program = struct dw_cl_program_opaque*;
using cl_kernel = struct dw_cl_kernel_opaque*;
using cl_event = struct dw_cl_event_opaque*;

constexpr cl_int CL_SUCCESS = 0;
constexpr cl_int CL_MEM_OBJECT_ALLOCATION_FAILURE = -4;
constexpr cl_int CL_OUT_OF_RESOURCES = -5;
constexpr cl_int CL_BUILD_PROGRAM_FAILURE = -11;
constexpr cl_bool CL_TRUE = 1;
constexpr cl_program_build_info CL_PROGRAM_BUILD_LOG = 0x1183;
constexpr cl_command_queue_info CL_QUEUE_PROPERTIES = 0x1093;
constexpr cl_command_queue_properties CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE = 1u << 0;

struct OpenClApi {
    bool available = false;
    cl_program(DW_DRIVER_CALL* clCreateProgramWithSource)(cl_context, cl_uint, const char**,
                                                          const std::size_t*, cl_int*) = nullptr;
    cl_int(DW_DRIVER_CALL* clBuildProgram)(cl_program, cl_uint, const cl_device_id*, const char*,
                                           void(DW_DRIVER_CALL*)(cl_program, void*), void*) = nullptr;
    cl_int(DW_DRIVER_CALL* clGetProgramBuildInfo)(cl_program, cl_device_id, cl_program_build_info,
                                                  std::size_t, void*, std::size_t*) = nullptr;
    cl_kernel(DW_DRIVER_CALL* clCreateKernel)(cl_program, const char*, cl_int*) = nullptr;
    cl_int(DW_DRIVER_CALL* clReleaseKernel)(cl_kernel) = nullptr;
    cl_int(DW_DRIVER_CALL* clReleaseProgram)(cl_program) = nullptr;
    cl_int(DW_DRIVER_CALL* clSetKernelArg)(cl_kernel, cl_uint, std::size_t, const void*) = nullptr;
    cl_int(DW_DRIVER_CALL* clEnqueueNDRangeKernel)(cl_command_queue, cl_kernel, cl_uint, const std::size_t*,
                                                   const std::size_t*, const std::size_t*, cl_uint,
                                                   const cl_event*, cl_event*) = nullptr;
    cl_int(DW_DRIVER_CALL* clEnqueueWriteBuffer)(cl_command_queue, cl_mem, cl_bool, std::size_t, std::size_t,
                                                 const void*, cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int(DW_DRIVER_CALL* clEnqueueReadBuffer)(cl_command_queue, cl_mem, cl_bool, std::size_t, std::size_t,
                                                void*, cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int(DW_DRIVER_CALL* clFinish)(cl_command_queue) = nullptr;
    cl_mem(DW_DRIVER_CALL* clCreateBuffer)(cl_context, cl_mem_flags, std::size_t, void*, cl_int*) = nullptr;
    cl_int(DW_DRIVER_CALL* clReleaseMemObject)(cl_mem) = nullptr;
    cl_int(DW_DRIVER_CALL* clGetDeviceInfo)(cl_device_id, cl_device_info, std::size_t, void*,
                                            std::size_t*) = nullptr;
    cl_int(DW_DRIVER_CALL* clGetCommandQueueInfo)(cl_command_queue, cl_command_queue_info, std::size_t, void*,
                                                  std::size_t*) = nullptr;
};

// ---- CUDA --------------------------------------------------------------------------------------
using CUresult = int;
using CUdeviceptr = unsigned long long;
using CUjit_option = int;
using CUcontext = struct dw_cu_context_opaque*;
using CUmodule = struct dw_cu_module_opaque*;
using CUfunction = struct dw_cu_function_opaque*;
using CUstream = struct dw_cu_stream_opaque*;

constexpr CUresult CUDA_SUCCESS = 0;
constexpr CUresult CUDA_ERROR_OUT_OF_MEMORY = 2;

struct CudaApi {
    bool available = false;
    CUresult(DW_DRIVER_CALL* cuInit)(unsigned int) = nullptr;
    CUresult(DW_DRIVER_CALL* cuCtxPushCurrent_v2)(CUcontext) = nullptr;
    CUresult(DW_DRIVER_CALL* cuCtxPopCurrent_v2)(CUcontext*) = nullptr;
    CUresult(DW_DRIVER_CALL* cuModuleLoadDataEx)(CUmodule*, const void*, unsigned int, CUjit_option*,
                                                 void**) = nullptr;
    CUresult(DW_DRIVER_CALL* cuModuleUnload)(CUmodule) = nullptr;
    CUresult(DW_DRIVER_CALL* cuModuleGetFunction)(CUfunction*, CUmodule, const char*) = nullptr;
    CUresult(DW_DRIVER_CALL* cuLaunchKernel)(CUfunction, unsigned int, unsigned int, unsigned int,
                                             unsigned int, unsigned int, unsigned int, unsigned int, CUstream,
                                             void**, void**) = nullptr;
    CUresult(DW_DRIVER_CALL* cuMemcpyHtoDAsync_v2)(CUdeviceptr, const void*, std::size_t, CUstream) = nullptr;
    CUresult(DW_DRIVER_CALL* cuMemcpyDtoHAsync_v2)(void*, CUdeviceptr, std::size_t, CUstream) = nullptr;
    CUresult(DW_DRIVER_CALL* cuStreamSynchronize)(CUstream) = nullptr;
    CUresult(DW_DRIVER_CALL* cuMemAlloc_v2)(CUdeviceptr*, std::size_t) = nullptr;
    CUresult(DW_DRIVER_CALL* cuMemFree_v2)(CUdeviceptr) = nullptr;
};

// ---- accessors ---------------------------------------------------------------------------------

// The process-wide tables. The first call of each loads its driver (once per process, whatever the
// outcome); null when the driver or one of its entry points is missing (or, for CUDA, cuInit fails).
const OpenClApi* opencl_api();
const CudaApi* cuda_api();

// The loaders' core, separated from the library search so a runtime lacking an entry can be
// tried: fill `table` through `resolve` (name -> entry or null) and report availability.
// The CUDA one also calls cuInit(0) once every entry has resolved.
using SymbolResolver = std::function<void*(const char*)>;
bool fill_opencl_api(const SymbolResolver& resolve, OpenClApi& table);
bool fill_cuda_api(const SymbolResolver& resolve, CudaApi& table);

// Test only: from now on opencl_api() / cuda_api() return `table` (null = driver not available)
// instead of the loaded driver, until clear_driver_overrides_for_testing(). Not thread-safe
// against renders in flight; production code never calls these.
void override_opencl_api_for_testing(const OpenClApi* table);
void override_cuda_api_for_testing(const CudaApi* table);
void clear_driver_overrides_for_testing();

}  // namespace dw
