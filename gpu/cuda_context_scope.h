// Internal: makes a CUDA context current for a scope and pops it again, only when the push worked.
#pragma once

#include "gpu/gpu_api.h"

namespace dw {

class CudaContextScope {
  public:
    CudaContextScope(const CudaApi* cu, CUcontext context) : cu_(cu) {
        if (cu_ != nullptr && context != nullptr) pushed_ = cu_->cuCtxPushCurrent_v2(context) == CUDA_SUCCESS;
    }
    ~CudaContextScope() {
        if (pushed_) {
            CUcontext popped = nullptr;
            cu_->cuCtxPopCurrent_v2(&popped);
        }
    }
    CudaContextScope(const CudaContextScope&) = delete;
    CudaContextScope& operator=(const CudaContextScope&) = delete;

  private:
    const CudaApi* cu_;
    bool pushed_ = false;
};

}  // namespace dw
