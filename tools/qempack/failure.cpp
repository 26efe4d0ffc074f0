/*
 * Joins the collected messages with newlines into one Failure; with none collected, nothing is
 * thrown.
 */
#include "tools/qempack/failure.h"

namespace qempack {

void Problems::ThrowIfAny() const {
    if (messages_.empty()) return;
    std::string all;
    for (const std::string& message : messages_) {
        if (!all.empty()) all += '\n';
        all += message;
    }
    throw Failure(all);
}

}  // namespace qempack
