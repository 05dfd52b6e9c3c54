/*
 * Implements the shared parts of SocketBase: reference counting turned on at construction and a
 * capped pipe-reply list under its lock. Also implements EndpointRef, where each non-null pointer
 * held is paired with one reference.
 */
#include "service/transport/socket_base.h"

#include <utility>

namespace tolvane::transport {

SocketBase::SocketBase(bool isUdp, const ACE_Time_Value& timeout) : timeout_(timeout), isUdp_(isUdp) {
    // Reference counting makes add_reference and remove_reference count, which EndpointRef relies
    // on.
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

void SocketBase::addPipeReply(PipeReply reply) {
    std::lock_guard<std::mutex> guard(pipeReplyLock_);
    // At the cap, the reply is dropped without a trace.
    if (pipeReplies_.size() < kMostWaitingPipeReplies) pipeReplies_.push_back(std::move(reply));
}

std::vector<SocketBase::PipeReply> SocketBase::takePipeReplies() {
    std::lock_guard<std::mutex> guard(pipeReplyLock_);
    // Takes the whole list and leaves an empty one under a single lock, so a reply added meanwhile
    // waits for the next take.
    return std::exchange(pipeReplies_, {});
}

std::size_t SocketBase::pipeReplyCount() {
    std::lock_guard<std::mutex> guard(pipeReplyLock_);
    return pipeReplies_.size();
}

std::string SocketBase::dumpHeading(const std::string& local) {
    return "local=" + local + ",data=" + std::to_string(pipeReplyCount()) + ",state=2\n";
}

EndpointRef EndpointRef::adopt(SocketBase* endpoint) { return EndpointRef(endpoint); }

EndpointRef EndpointRef::share(SocketBase* endpoint) {
    if (endpoint) endpoint->add_reference();
    return EndpointRef(endpoint);
}

EndpointRef::EndpointRef(const EndpointRef& other) : endpoint_(other.endpoint_) {
    if (endpoint_) endpoint_->add_reference();
}

EndpointRef::EndpointRef(EndpointRef&& other) noexcept : endpoint_(std::exchange(other.endpoint_, nullptr)) {}

// The parameter already holds its own reference; after the swap its destructor releases the old
// endpoint, and self-assignment works as well.
EndpointRef& EndpointRef::operator=(EndpointRef other) noexcept {
    std::swap(endpoint_, other.endpoint_);
    return *this;
}

EndpointRef::~EndpointRef() {
    if (endpoint_) endpoint_->remove_reference();
}

}  // namespace tolvane::transport
