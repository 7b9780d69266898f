// A host suite held for one scope: acquired by name and version from the basic suite and released on
// every way out.
#pragma once

#include "hostapi/hostapi.h"

namespace dw::plugin {

template <class Suite>
class SuiteScope {
  public:
    SuiteScope(SPBasicSuite* basic, const char* name, int32_t version)
        : basic_(basic), name_(name), version_(version) {
        if (basic_ == nullptr || basic_->AcquireSuite == nullptr) return;
        const void* p = nullptr;
        if (basic_->AcquireSuite(name_, version_, &p) == kSPNoError) {
            acquired_ = true;
            suite_ = static_cast<const Suite*>(p);
        }
    }
    ~SuiteScope() {
        if (acquired_ && basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
    }
    SuiteScope(const SuiteScope&) = delete;
    SuiteScope& operator=(const SuiteScope&) = delete;

    // Null when the host does not offer the suite (or handed back a null table).
    const Suite* get() const { return suite_; }
    const Suite* operator->() const { return suite_; }
    explicit operator bool() const { return suite_ != nullptr; }

  private:
    SPBasicSuite* basic_;
    const char* name_;
    int32_t version_;
    bool acquired_ = false;
    const Suite* suite_ = nullptr;
};

// numerator / denominator, 1 when the denominator is 0.
inline double rational_value(const PF_RationalScale& r) {
    return r.den == 0 ? 1.0 : static_cast<double>(r.num) / static_cast<double>(r.den);
}

}  // namespace dw::plugin
