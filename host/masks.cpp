// The layer's masks, which the effect reads through the path suites.
#include "host/host_internal.h"

#include <algorithm>
#include <cmath>

namespace dwhost {

// Works on its own copy of the list and stores it only after every check has passed, so a throw
// leaves the earlier masks in place. The ids come back in list order.
std::vector<int> Host::set_masks(std::vector<Mask> masks) {
    std::unique_lock lock(impl_->store_mu);
    std::vector<int> ids;
    int next = 1;
    // New ids start above the highest one given, so they cannot clash with an id later in the
    // list: 5, 0, 0 becomes 5, 6, 7.
    for (const Mask& m : masks) next = std::max(next, m.id + 1);
    for (std::size_t i = 0; i < masks.size(); ++i) {
        Mask& m = masks[i];
        if (m.id < 0) throw HostError("mask ids must not be negative");
        if (m.id == 0) m.id = next++;
        for (std::size_t j = 0; j < i; ++j)
            if (masks[j].id == m.id) throw HostError("mask id " + std::to_string(m.id) + " is used twice");
        for (const MaskVertex& v : m.vertices)
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.in_x) ||
                !std::isfinite(v.in_y) || !std::isfinite(v.out_x) || !std::isfinite(v.out_y))
                throw HostError("mask \"" + (m.name.empty() ? std::to_string(m.id) : m.name) +
                                "\" has a vertex that is not a finite number");
        ids.push_back(m.id);
    }
    impl_->masks = std::move(masks);
    return ids;
}

// The reference is to the stored list itself, so a later set_masks changes what it shows.
const std::vector<Mask>& Host::masks() const {
    return impl_->masks;
}

}  // namespace dwhost
