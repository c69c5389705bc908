// The friend side of a share ticket: fetching the record a share code leads to from the
// connect service, opening it with the code, and checking what it holds.
//
// Thread-safety: openTicket is safe from any thread; a RecordSource must be too.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/client.h"
#include "server/connect/ticket_box.h"  // parseTicketBox, the check of an opened box

namespace vimbrel::server {

// The GET of a record at the connect service (reading at most 4096 bytes of the answer),
// so the friend hub's own HTTP client can stand in.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The answer to GET `url`, whatever its status; an error when none came.
  virtual Result<net::Answer> getRecord(const std::string& url) const = 0;
};

// A RecordSource over net::Client: redirects are not followed.
class NetRecordSource final : public RecordSource {
 public:
  explicit NetRecordSource(std::chrono::milliseconds timeout, std::string authorities = {});
  Result<net::Answer> getRecord(const std::string& url) const override;

 private:
  net::Client client_;
};

// What a share code leads to: status 0 with the address, the invite code and the key
// (Base64) that signed the ticket; or an HTTP status and the sentence a friend is shown.
struct OpenedTicket {
  std::string address;
  std::string invite;
  std::string pub;
  int status = 0;
  std::string message;
};

// Fetches and opens the ticket of `shareCode` (9 plain letters) at the service at `base`.
OpenedTicket openTicket(const RecordSource& source, std::string_view base, std::string_view shareCode);

}  // namespace vimbrel::server
