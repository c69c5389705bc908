-- wrk script: POST /v1/register, each request the next unsent body of this thread's file.
--   wrk -tT -cC -dD -s register.lua URL -- PREFIX STATE_DIR
-- Thread i reads PREFIX-i.txt (one JSON body a line, from connect_bodies), starting where
-- the last run on that file stopped: STATE_DIR/PREFIX_NAME-i.pos holds the byte offset and
-- done() writes it back, since a body sent once is refused when sent again (its time
-- stamp is no longer newer). A thread that runs out of bodies asks GET /v1/record for an
-- id nobody holds (answered 404, which a register never is) and, once every body it sent
-- is answered, writes STATE_DIR/PREFIX_NAME-i.done and stops; run.sh counts those 404s as
-- spare and ends a load when every thread is done.
-- done() prints one line: "connect-bench: sent N answered N 200 N spare N refused N
-- errors N exhausted T [status:count ...]", T the threads that ran out of bodies (a
-- timed run where that happened measured idle connections too).

local threads = {}
local counter = 0

function setup(thread)
  thread:set("index", counter)
  counter = counter + 1
  table.insert(threads, thread)
end

local file
local spare = "GET /v1/record?id=" .. string.rep("0", 64) .. " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

function init(args)
  local prefix = args[1]
  stem = args[2] .. "/" .. prefix:match("([^/]+)$") .. "-" .. index
  pos = 0
  local p = io.open(stem .. ".pos", "r")
  if p then
    pos = tonumber(p:read("*l")) or 0
    p:close()
  end
  file = assert(io.open(prefix .. "-" .. index .. ".txt", "r"))
  file:seek("set", pos)
  sent = 0
  answered = 0
  statuses = {}
  finished = false
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  -- wrk 4.1 calls request() once on thread 0 to check the script before the run and never
  -- sends that request: each thread's first one is a spare, so that no body is lost.
  if not asked_once then
    asked_once = true
    return spare
  end
  if not out_of_bodies then
    local line = file:read("*l")
    if line and #line > 0 then
      sent = sent + 1
      pos = pos + #line + 1
      return wrk.format("POST", "/v1/register", nil, line)
    end
    out_of_bodies = true
  end
  return spare
end

function response(status, headers, body)
  answered = answered + 1
  statuses[status] = (statuses[status] or 0) + 1
  if out_of_bodies and not finished and answered - (statuses[404] or 0) >= sent then
    finished = true
    local d = io.open(stem .. ".done", "w")
    d:write(sent, "\n")
    d:close()
    wrk.thread:stop()
  end
end

function done(summary_, latency, requests)
  local total = {sent = 0, answered = 0, exhausted = 0}
  local by = {}
  for _, t in ipairs(threads) do
    total.sent = total.sent + t:get("sent")
    total.answered = total.answered + t:get("answered")
    if t:get("out_of_bodies") then total.exhausted = total.exhausted + 1 end
    local p = io.open(t:get("stem") .. ".pos", "w")
    p:write(t:get("pos"), "\n")
    p:close()
    for s, n in pairs(t:get("statuses")) do by[s] = (by[s] or 0) + n end
  end
  local ok, sp, refused = by[200] or 0, by[404] or 0, 0
  local list = {}
  for s, n in pairs(by) do
    if s ~= 200 and s ~= 404 then refused = refused + n end
    table.insert(list, s .. ":" .. n)
  end
  table.sort(list)
  local e = summary_.errors
  print(string.format("connect-bench: sent %d answered %d 200 %d spare %d refused %d errors %d exhausted %d [%s]",
    total.sent, total.answered, ok, sp, refused, e.connect + e.read + e.write + e.status + e.timeout, total.exhausted,
    table.concat(list, " ")))
end
