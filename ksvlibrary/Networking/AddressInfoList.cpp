/*
 * Keeps the getaddrinfo list alive as long as this object lives and moves a cursor over its nodes.
 * The cursor starts at the head, Next stops at null, and ResetCurrentNode goes back to the head.
 */
#include "ksvlibrary/Networking/AddressInfoList.hpp"

#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::Networking {

AddressInfoList::AddressInfoList(List list) : list_(std::move(list)), current_(list_.get()) {
    if (!list_) {
        throw XBrokenInvariantsError("::addrinfo list cannot be null.");
    }
}

addrinfo const* AddressInfoList::GetCurrentNode() const {
    return current_;
}

addrinfo const* AddressInfoList::Next() {
    // Once the cursor is past the end, Next keeps returning null and never dereferences it.
    if (current_ != nullptr) {
        current_ = current_->ai_next;
    }
    return current_;
}

void AddressInfoList::ResetCurrentNode() {
    current_ = list_.get();
}

}  // namespace KsvLibrary::Networking
