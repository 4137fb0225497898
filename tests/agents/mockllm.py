#!/usr/bin/env python3
"""Loopback stand-in for the model APIs so the real CLIs complete a turn offline.

    mockllm.py PORT      (0: any free port; the port is printed on the first line)

MOCK_LOG names the request log. While the file MOCK_HOLD names exists, every request waits
(at most two minutes) before it is answered: the agent stays running meanwhile.

Speaks just enough of: Anthropic Messages (/v1/messages, SSE + JSON),
OpenAI Responses (/v1/responses, SSE), OpenAI Chat Completions
(/v1/chat/completions, SSE + JSON), Gemini generateContent /
streamGenerateContent. Every request is appended to requests.log.
Token counts are fixed, distinctive numbers so they can be traced in files.
"""
import json, sys, time, uuid, os, threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

LOG = os.environ["MOCK_LOG"]
HOLD = os.environ.get("MOCK_HOLD")
lock = threading.Lock()
counter = {"n": 0}

def log(entry):
    with lock:
        with open(LOG, "a") as f:
            b = entry.pop("body", None)
            if b is not None:
                entry["model"] = b.get("model") if isinstance(b, dict) else None
                entry["stream"] = b.get("stream") if isinstance(b, dict) else None
                entry["body_head"] = json.dumps(b)[:6000]
                if isinstance(b, dict) and b.get("messages"):
                    entry["last_msg"] = json.dumps(b["messages"][-1])[-3000:]
            f.write(json.dumps(entry) + "\n")

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        try:
            return json.loads(raw or b"{}")
        except Exception:
            return {"_raw": raw[:2000].decode("latin1")}

    def _json(self, obj, code=200):
        data = json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("request-id", "req_mock_" + uuid.uuid4().hex[:20])
        self.end_headers()
        self.wfile.write(data)

    def _sse_start(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.send_header("request-id", "req_mock_" + uuid.uuid4().hex[:20])
        self.end_headers()
        self.close_connection = True

    def _sse(self, event, data):
        s = ""
        if event:
            s += f"event: {event}\n"
        s += "data: " + json.dumps(data) + "\n\n"
        self.wfile.write(s.encode())
        self.wfile.flush()
        time.sleep(0.05)

    def do_GET(self):
        log({"method": "GET", "path": self.path, "headers": dict(self.headers)})
        if self.path.startswith("/v1/models") or "models" in self.path:
            return self._json({"data": [{"id": "mock-model", "object": "model"}], "object": "list"})
        self._json({}, 200)

    def do_HEAD(self):
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()

    def do_POST(self):
        body = self._body()
        waited = 0.0
        if HOLD:
            log({"method": "HOLD", "path": self.path})
        while HOLD and os.path.exists(HOLD) and waited < 120:
            time.sleep(0.1)
            waited += 0.1
        with lock:
            counter["n"] += 1
            n = counter["n"]
        log({"method": "POST", "path": self.path, "headers": dict(self.headers), "body": body})
        p = self.path
        if p.startswith("/v1/messages/count_tokens"):
            return self._json({"input_tokens": 1234})
        if p.startswith("/v1/messages"):
            return self.anthropic(body, n)
        if p.startswith("/v1/responses") or p.endswith("/responses"):
            return self.oa_responses(body, n)
        if "chat/completions" in p:
            return self.chat(body, n)
        if ":streamGenerateContent" in p or ":generateContent" in p:
            return self.gemini(body, n, stream=":streamGenerateContent" in p)
        if ":countTokens" in p:
            return self._json({"totalTokens": 321})
        return self._json({"ok": True})

    # --- Anthropic -----------------------------------------------------
    def anthropic(self, body, n):
        model = body.get("model", "claude-mock")
        msgs = body.get("messages") or []
        last = msgs[-1] if msgs else {}
        c = last.get("content")
        blocks = c if isinstance(c, list) else [{"type": "text", "text": c or ""}]
        has_result = any(b.get("type") == "tool_result" for b in blocks if isinstance(b, dict))
        lasttext = " ".join(b.get("text", "") for b in blocks if isinstance(b, dict) and b.get("type") == "text")
        tool = None
        if not has_result and "SPAWN_AGENT" in lasttext:
            tool = ("Agent", {"description": "Look around", "prompt": "List the files here and reply briefly.", "subagent_type": "general-purpose"})
        elif not has_result and "RUN_WRITE" in lasttext:
            tool = ("Bash", {"command": "touch made-by-mock.txt", "description": "Create a file"})
        elif not has_result and "RUN_BASH" in lasttext:
            tool = ("Bash", {"command": "ls -la", "description": "List files"})
        if tool and body.get("stream"):
            return self.anthropic_tool(body, n, model, tool)
        fmt = ((body.get("output_config") or {}).get("format") or {})
        if fmt.get("type") == "json_schema":
            props = ((fmt.get("schema") or {}).get("properties") or {})
            obj = {k: ("Mock generated title" if k == "title" else "x") for k in props}
            return self.anthropic_text(body, n, model, json.dumps(obj))
        mid = "msg_mock" + uuid.uuid4().hex[:20]
        text = f"Hello from mock reply {n}."
        usage_start = {"input_tokens": 11 + n, "cache_creation_input_tokens": 2000 + n,
                       "cache_read_input_tokens": 30000 + n, "output_tokens": 1,
                       "cache_creation": {"ephemeral_5m_input_tokens": 2000 + n, "ephemeral_1h_input_tokens": 0},
                       "service_tier": "standard"}
        if not body.get("stream"):
            return self._json({"id": mid, "type": "message", "role": "assistant", "model": model,
                               "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                               "stop_sequence": None,
                               "usage": dict(usage_start, output_tokens=40 + n)})
        self._sse_start()
        self._sse("message_start", {"type": "message_start", "message": {
            "id": mid, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None, "usage": usage_start}})
        # thinking block then text block so Claude Code writes more than one entry per message
        self._sse("content_block_start", {"type": "content_block_start", "index": 0,
                                          "content_block": {"type": "thinking", "thinking": "", "signature": ""}})
        self._sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "thinking_delta", "thinking": "Mock thinking."}})
        self._sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "signature_delta", "signature": "c2ln"}})
        self._sse("content_block_stop", {"type": "content_block_stop", "index": 0})
        self._sse("content_block_start", {"type": "content_block_start", "index": 1,
                                          "content_block": {"type": "text", "text": ""}})
        for w in text.split(" "):
            self._sse("content_block_delta", {"type": "content_block_delta", "index": 1,
                                              "delta": {"type": "text_delta", "text": w + " "}})
        self._sse("content_block_stop", {"type": "content_block_stop", "index": 1})
        self._sse("message_delta", {"type": "message_delta",
                                    "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                                    "usage": {"output_tokens": 40 + n}})
        self._sse("message_stop", {"type": "message_stop"})

    def anthropic_text(self, body, n, model, text):
        mid = "msg_mock" + uuid.uuid4().hex[:20]
        usage = {"input_tokens": 300 + n, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0, "output_tokens": 1}
        if not body.get("stream"):
            return self._json({"id": mid, "type": "message", "role": "assistant", "model": model,
                               "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                               "stop_sequence": None, "usage": dict(usage, output_tokens=9)})
        self._sse_start()
        self._sse("message_start", {"type": "message_start", "message": {"id": mid, "type": "message", "role": "assistant",
                  "model": model, "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}})
        self._sse("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
        self._sse("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}})
        self._sse("content_block_stop", {"type": "content_block_stop", "index": 0})
        self._sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None}, "usage": {"output_tokens": 9}})
        self._sse("message_stop", {"type": "message_stop"})

    def anthropic_tool(self, body, n, model, tool):
        mid = "msg_mock" + uuid.uuid4().hex[:20]
        usage_start = {"input_tokens": 100 + n, "cache_creation_input_tokens": 500 + n,
                       "cache_read_input_tokens": 20000 + n, "output_tokens": 1, "service_tier": "standard"}
        self._sse_start()
        self._sse("message_start", {"type": "message_start", "message": {
            "id": mid, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None, "usage": usage_start}})
        self._sse("content_block_start", {"type": "content_block_start", "index": 0,
                                          "content_block": {"type": "text", "text": ""}})
        self._sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "text_delta", "text": "Let me do that."}})
        self._sse("content_block_stop", {"type": "content_block_stop", "index": 0})
        self._sse("content_block_start", {"type": "content_block_start", "index": 1,
                  "content_block": {"type": "tool_use", "id": "toolu_mock" + uuid.uuid4().hex[:16], "name": tool[0], "input": {}}})
        self._sse("content_block_delta", {"type": "content_block_delta", "index": 1,
                  "delta": {"type": "input_json_delta", "partial_json": json.dumps(tool[1])}})
        self._sse("content_block_stop", {"type": "content_block_stop", "index": 1})
        self._sse("message_delta", {"type": "message_delta",
                                    "delta": {"stop_reason": "tool_use", "stop_sequence": None},
                                    "usage": {"output_tokens": 90 + n}})
        self._sse("message_stop", {"type": "message_stop"})

    # --- OpenAI Responses (Codex) -------------------------------------
    def oa_responses(self, body, n):
        model = body.get("model", "gpt-mock")
        rid = "resp_mock" + uuid.uuid4().hex[:16]
        text = f"Hello from mock reply {n}."
        usage = {"input_tokens": 5000 + n, "input_tokens_details": {"cached_tokens": 4096},
                 "output_tokens": 70 + n, "output_tokens_details": {"reasoning_tokens": 30},
                 "total_tokens": 5000 + n + 70 + n}
        self._sse_start()
        base = {"id": rid, "object": "response", "created_at": int(time.time()), "model": model,
                "status": "in_progress", "output": []}
        self._sse("response.created", {"type": "response.created", "response": base})
        item = {"id": "msg_" + uuid.uuid4().hex[:12], "type": "message", "role": "assistant",
                "status": "in_progress", "content": []}
        self._sse("response.output_item.added", {"type": "response.output_item.added", "output_index": 0, "item": item})
        self._sse("response.content_part.added", {"type": "response.content_part.added", "item_id": item["id"],
                   "output_index": 0, "content_index": 0, "part": {"type": "output_text", "text": "", "annotations": []}})
        self._sse("response.output_text.delta", {"type": "response.output_text.delta", "item_id": item["id"],
                   "output_index": 0, "content_index": 0, "delta": text})
        self._sse("response.output_text.done", {"type": "response.output_text.done", "item_id": item["id"],
                   "output_index": 0, "content_index": 0, "text": text})
        done = dict(item, status="completed", content=[{"type": "output_text", "text": text, "annotations": []}])
        self._sse("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": done})
        fin = dict(base, status="completed", output=[done], usage=usage)
        self._sse("response.completed", {"type": "response.completed", "response": fin})

    # --- OpenAI chat completions --------------------------------------
    def chat(self, body, n):
        model = body.get("model", "gpt-mock")
        cid = "chatcmpl-mock" + uuid.uuid4().hex[:10]
        text = f"Hello from mock reply {n}."
        usage = {"prompt_tokens": 3000 + n, "completion_tokens": 60 + n, "total_tokens": 3060 + 2 * n,
                 "prompt_tokens_details": {"cached_tokens": 1024},
                 "completion_tokens_details": {"reasoning_tokens": 20}}
        if not body.get("stream"):
            return self._json({"id": cid, "object": "chat.completion", "created": int(time.time()), "model": model,
                               "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                                            "finish_reason": "stop"}], "usage": usage})
        self._sse_start()
        def chunk(delta, finish=None, usage=None):
            c = {"id": cid, "object": "chat.completion.chunk", "created": int(time.time()), "model": model,
                 "choices": [{"index": 0, "delta": delta, "finish_reason": finish}] if usage is None else []}
            if usage is not None:
                c["usage"] = usage
            self._sse(None, c)
        chunk({"role": "assistant", "content": ""})
        chunk({"content": text})
        chunk({}, "stop")
        chunk(None, usage=usage)
        self.wfile.write(b"data: [DONE]\n\n"); self.wfile.flush()

    # --- Gemini ------------------------------------------------------
    def gemini(self, body, n, stream):
        text = f"Hello from mock reply {n}."
        usage = {"promptTokenCount": 7000 + n, "candidatesTokenCount": 80 + n,
                 "totalTokenCount": 7000 + n + 80 + n + 25, "cachedContentTokenCount": 2048,
                 "thoughtsTokenCount": 25,
                 "promptTokensDetails": [{"modality": "TEXT", "tokenCount": 7000 + n}]}
        model = self.path.split("/models/")[-1].split(":")[0]
        resp = {"candidates": [{"content": {"parts": [{"text": text}], "role": "model"},
                                "finishReason": "STOP", "index": 0}],
                "usageMetadata": usage, "modelVersion": model, "responseId": "gresp" + uuid.uuid4().hex[:10]}
        # gemini-cli may ask for JSON (e.g. next-speaker / routing checks); answer with a JSON text then
        gc = body.get("generationConfig") or body.get("config") or {}
        if gc.get("responseMimeType") == "application/json" or gc.get("responseJsonSchema") or gc.get("responseSchema"):
            schema = gc.get("responseJsonSchema") or gc.get("responseSchema") or {}
            props = (schema.get("properties") or {})
            obj = {}
            for k, v in props.items():
                t = (v.get("type") or "string")
                t = t.lower() if isinstance(t, str) else "string"
                if "enum" in v:
                    obj[k] = v["enum"][0]
                elif t == "boolean":
                    obj[k] = False
                elif t in ("number", "integer"):
                    obj[k] = 1
                elif t == "array":
                    obj[k] = []
                elif t == "object":
                    obj[k] = {}
                else:
                    obj[k] = "user"
            if "next_speaker" in props:
                obj["next_speaker"] = "user"
            resp["candidates"][0]["content"]["parts"][0]["text"] = json.dumps(obj)
        contents = body.get("contents") or []
        lastc = contents[-1] if contents else {}
        parts = lastc.get("parts") or []
        has_fr = any("functionResponse" in p for p in parts if isinstance(p, dict))
        ltext = " ".join(p.get("text", "") for p in parts if isinstance(p, dict))
        if stream and not has_fr and "RUN_TOOL" in ltext:
            resp["candidates"][0]["content"]["parts"] = [
                {"text": "Let me look."},
                {"functionCall": {"name": "list_directory", "args": {"dir_path": "."}}}]
        if not stream:
            return self._json(resp)
        self._sse_start()
        self._sse(None, resp)


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 18080
    srv = ThreadingHTTPServer(("127.0.0.1", port), H)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()

if __name__ == "__main__":
    main()
