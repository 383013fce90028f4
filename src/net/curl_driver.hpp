#pragma once
// Internal to net/: the process's one curl multi handle, driven by its own I/O thread (curl_multi_poll, woken by
// curl_multi_wakeup: no polling loop). Transfers complete their Tasks through the runtime's Waiters.
#include <cstdint>
#include <memory>

#include "core/result.hpp"

namespace dk::net_detail {

// One easy transfer owned by the driver from curl_start() until it is deleted on the I/O thread. Everything its
// callbacks touch lives in it.
class CurlTransfer {
 public:
  CurlTransfer() = default;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  virtual ~CurlTransfer() = default;

  // The easy handle (a CURL*; curl's CURL is void).
  virtual void* easy() const noexcept = 0;
  // On the I/O thread, once the handle has left the multi handle: `code` is the CURLcode of the transfer.
  virtual void finished(int code) noexcept = 0;
  // On the I/O thread, when the transfer is removed before it ended: cancelled, or the driver shuts down.
  virtual void dropped(bool shutting_down) noexcept = 0;
};

// Initialises curl and starts the I/O thread on first use.
Result<void> curl_ready();
std::uint64_t curl_next_id() noexcept;
// Hands the transfer to the I/O thread. curl_ready() must have succeeded.
void curl_start(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer);
// Removes the transfer if it still runs (its dropped() runs on the I/O thread); a finished one is left alone.
void curl_cancel(std::uint64_t id);

}  // namespace dk::net_detail
