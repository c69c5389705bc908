/*
 * Sends each answer in one order: headers, status, body. writeRefusal sets its extra header first
 * and then hands over to writeJson.
 */
#include "connect_service/replies.h"

#include <string>

#include "connect/wire.h"
#include "json/json.h"

namespace vimbrel::connect_service {

void writeJson(http::ResponseWriter& w, int status, std::string_view encoded) {
  w.header().set("Content-Type", "application/json");
  w.header().set("Cache-Control", "no-store");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  (void)w.write(encoded);  // a client that left needs no answer
}

void writeRefusal(http::ResponseWriter& w, int status, std::string_view sentence) {
  if (status == 429) w.header().set("Retry-After", "60");
  connect::ErrorAnswer answer{.error = std::string(sentence)};
  // Should encoding fail, a ready-made JSON body goes out under the same status, so the client
  // still gets an error object.
  Result<std::string> text = json::encode(answer);
  writeJson(w, status, text ? *text : std::string(R"({"error":"internal error"})"));
}

}  // namespace vimbrel::connect_service
