-- wrk script: POST /v1/find, cycling over the find bodies of this thread's codes.
--   wrk -tT -cC -dD -s find.lua URL -- PREFIX
-- Thread i reads PREFIX-i.txt (one {"code": ...} body a line, from connect_bodies; all of
-- them registered before the run) and sends them in turn, over and over. done() prints
-- one line: "connect-bench: sent N answered N 200 N spare 0 refused N errors N
-- exhausted 0 [status:count ...]"; every find of a registered code is answered 200.

local threads = {}
local counter = 0

function setup(thread)
  thread:set("index", counter)
  counter = counter + 1
  table.insert(threads, thread)
end

local requests = {}
local next_one = 1

function init(args)
  local file = assert(io.open(args[1] .. "-" .. index .. ".txt", "r"))
  wrk.headers["Content-Type"] = "application/json"
  for line in file:lines() do
    if #line > 0 then table.insert(requests, wrk.format("POST", "/v1/find", nil, line)) end
  end
  file:close()
  assert(#requests > 0, "no find bodies")
  sent = 0
  answered = 0
  statuses = {}
end

function request()
  -- wrk 4.1 calls request() once on thread 0 to check the script before the run and never
  -- sends that request: each thread's first one is left out of the count.
  if not asked_once then
    asked_once = true
    return requests[1]
  end
  local r = requests[next_one]
  next_one = next_one % #requests + 1
  sent = sent + 1
  return r
end

function response(status, headers, body)
  answered = answered + 1
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests_)
  local total_sent, total_answered, by = 0, 0, {}
  for _, t in ipairs(threads) do
    total_sent = total_sent + t:get("sent")
    total_answered = total_answered + t:get("answered")
    for s, n in pairs(t:get("statuses")) do by[s] = (by[s] or 0) + n end
  end
  local refused, list = 0, {}
  for s, n in pairs(by) do
    if s ~= 200 then refused = refused + n end
    table.insert(list, s .. ":" .. n)
  end
  table.sort(list)
  local e = summary.errors
  print(string.format("connect-bench: sent %d answered %d 200 %d spare 0 refused %d errors %d exhausted 0 [%s]", total_sent,
    total_answered, by[200] or 0, refused, e.connect + e.read + e.write + e.status + e.timeout, table.concat(list, " ")))
end
