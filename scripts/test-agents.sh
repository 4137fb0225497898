#!/usr/bin/env bash
# make test-agents: the real command-line agents, installed from npm into a temporary prefix and
# run under a throwaway home against a loopback stand-in for the model APIs
# (tests/agents/mockllm.py). For each of Claude Code, Codex, OpenCode and Gemini CLI:
#   - while its model request is held, `velomar --snapshot` shows it running with the pid of the
#     process this script started (Gemini CLI and npm's Codex run under node);
#   - once it has answered, `velomar --usage --json` has its records, with tokens; for Codex
#     and OpenCode they equal the running sums the agent keeps itself in its database.
# Skips (exit 0) when the npm registry cannot be reached. Everything it starts it ends, by pid.
#
#   scripts/test-agents.sh [build-dir]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
velomar="$build_dir/src/app/velomar"
[[ -x "$velomar" ]] || { echo "test-agents: build first ($velomar is missing)" >&2; exit 2; }
for tool in node npm python3; do
    command -v "$tool" >/dev/null || { echo "test-agents: skipped, $tool is not installed"; exit 0; }
done

work=$(mktemp -d /tmp/velomar-agents.XXXXXX)
started=() # pids of everything this script started
failures=0
passes=0

stop_started() {
    local pid
    for pid in "${started[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    sleep 0.5
    for pid in "${started[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    # Codex's interactive mode leaves app-server helpers behind; they name themselves in pid files.
    for file in "$work"/home/.codex/app-server-daemon/*.pid; do
        [[ -f "$file" ]] || continue
        pid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$file" 2>/dev/null)
        [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap stop_started EXIT

check() { # check NAME CONDITION-RESULT DETAIL
    if [[ "$2" == 0 ]]; then
        echo "PASS   : $1"
        passes=$((passes + 1))
    else
        echo "FAIL!  : $1 $3"
        failures=$((failures + 1))
    fi
}

# Everything below, npm's own install scripts included, sees only the throwaway home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
export TMPDIR="$work/tmp" npm_config_cache="$work/npm-cache" npm_config_update_notifier=false
unset CLAUDE_CONFIG_DIR CODEX_HOME GEMINI_CLI_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS
export VELOMAR_RELAY_SUPERVISOR=off
mkdir -p "$HOME/.config" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$TMPDIR" "$work/proj"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

if ! timeout 60 npm view --fetch-retries=0 --fetch-timeout=15000 @google/gemini-cli@0.61.0 version >/dev/null 2>&1; then
    echo "test-agents: skipped, the npm registry cannot be reached"
    exit 0
fi

echo "== installing the agents into $work/npm"
if ! (cd "$work" && timeout 900 npm install --prefix "$work/npm" --no-audit --no-fund --loglevel=error \
    @anthropic-ai/claude-code@2.1.346 @openai/codex@0.171.0 opencode-ai@1.19.5 @google/gemini-cli@0.61.0 \
    >"$work/npm-install.log" 2>&1); then
    tail -20 "$work/npm-install.log"
    echo "FAIL!  : npm install"
    exit 1
fi
bin="$work/npm/node_modules/.bin"
export PATH="$bin:$PATH"

echo "== the stand-in model server"
export MOCK_LOG="$work/requests.log" MOCK_HOLD="$work/hold"
python3 "$root/tests/agents/mockllm.py" 0 >"$work/mock.port" 2>"$work/mock.err" &
started+=($!)
for _ in $(seq 50); do [[ -s "$work/mock.port" ]] && break; sleep 0.1; done
port=$(head -1 "$work/mock.port")
[[ -n "$port" ]] || { echo "FAIL!  : the stand-in did not start"; cat "$work/mock.err"; exit 1; }
base="http://127.0.0.1:$port"

# Each agent's own settings for a model server of ours (as their documentation describes).
export ANTHROPIC_BASE_URL="$base" ANTHROPIC_API_KEY="sk-ant-mock-key" MOCK_API_KEY="sk-mock"
export GEMINI_API_KEY="mock-gemini-key" GOOGLE_GEMINI_BASE_URL="$base" GEMINI_CLI_TRUST_WORKSPACE=true
export DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1
printf '{"hasCompletedOnboarding": true, "customApiKeyResponses": {"approved": ["sk-ant-mock-key"], "rejected": []}}\n' \
    >"$HOME/.claude.json"
mkdir -p "$HOME/.codex" "$XDG_CONFIG_HOME/opencode" "$HOME/.gemini"
cat >"$HOME/.codex/config.toml" <<EOF
model = "gpt-5.5-codex"
model_provider = "mock"
check_for_update_on_startup = false
[model_providers.mock]
name = "Mock"
base_url = "$base/v1"
env_key = "MOCK_API_KEY"
wire_api = "responses"
[analytics]
enabled = false
EOF
cat >"$XDG_CONFIG_HOME/opencode/opencode.json" <<EOF
{"autoupdate": false, "share": "disabled", "model": "anthropic/claude-sonnet-4-5",
 "small_model": "anthropic/claude-haiku-4-5",
 "provider": {"anthropic": {"options": {"baseURL": "$base/v1", "apiKey": "sk-ant-mock-key"}},
              "openai": {"options": {"baseURL": "$base/v1", "apiKey": "sk-mock"}}}}
EOF
printf '{"security": {"auth": {"selectedType": "gemini-api-key"}}, "privacy": {"usageStatisticsEnabled": false}, "general": {"enableAutoUpdate": false, "enableAutoUpdateNotification": false}, "telemetry": {"enabled": false}}\n' \
    >"$HOME/.gemini/settings.json"

# The catalog name velomar lists each agent under, and how it is run for one answer.
agents=(ClaudeCode ChatGPT OpenCode GeminiCLI)
run_agent() {
    case $1 in
    ClaudeCode) exec claude -p "Say hello please" ;;
    ChatGPT) exec codex exec --skip-git-repo-check "Say hello please" ;;
    OpenCode) exec opencode run "Say hello please" ;;
    GeminiCLI) exec gemini -p "Say hello please" --skip-trust ;;
    esac
}

for agent in "${agents[@]}"; do
    echo "== $agent"
    touch "$MOCK_HOLD"
    requests_before=$(grep -c '"HOLD"' "$MOCK_LOG" 2>/dev/null || echo 0)
    # The subshell becomes the agent (exec): $! is the agent's own pid.
    (cd "$work/proj" && run_agent "$agent" </dev/null >"$work/$agent.out" 2>&1) &
    pid=$!
    started+=("$pid")
    # Wait until its model request is held: it runs and waits for the answer.
    held=1
    for _ in $(seq 1200); do
        if (($(grep -c '"HOLD"' "$MOCK_LOG" 2>/dev/null || echo 0) > requests_before)); then
            held=0
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    check "$agent sends its model request" "$held" "(output: $(tail -c 300 "$work/$agent.out" | tr '\n' ' '))"
    "$velomar" --snapshot >"$work/$agent.snapshot" 2>"$work/$agent.snapshot.err"
    python3 - "$work/$agent.snapshot" "$agent" "$pid" >"$work/$agent.detected" <<'PY'
import json, os, sys
snapshot, name, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
agents = [a for a in json.load(open(snapshot))["agents"] if a["name"] == name]
def descendants(root):
    found, frontier = set(), {root}
    while frontier:
        children = set()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) in frontier:
                    children.add(int(entry))
        found |= children
        frontier = children
    return found
if not agents or not agents[0]["isRunning"]:
    print("not running:", agents)
    sys.exit(1)
shown = agents[0].get("pid")
# The process started, or (Claude Code's node wrapper) its process named claude below it.
if shown != pid and not (name == "ClaudeCode" and shown in descendants(pid)):
    print(f"pid {shown}, started {pid}")
    sys.exit(1)
print(f"pid {shown}")
PY
    check "$agent detected with the right pid" "$?" "$(cat "$work/$agent.detected")"
    rm -f "$MOCK_HOLD"
    finished=1
    for _ in $(seq 1200); do
        kill -0 "$pid" 2>/dev/null || { finished=0; break; }
        sleep 0.1
    done
    wait "$pid" 2>/dev/null
    check "$agent answers and ends" "$finished" "(output: $(tail -c 300 "$work/$agent.out" | tr '\n' ' '))"
done

echo "== velomar --usage --json"
"$velomar" --usage --json >"$work/usage.json"
for agent in "${agents[@]}"; do
    python3 - "$work/usage.json" "$agent" "$HOME" "$XDG_DATA_HOME" >"$work/$agent.usage" <<'PY'
import glob, json, sqlite3, sys
report = {a["name"]: a for a in json.load(open(sys.argv[1]))["agents"]}[sys.argv[2]]
home, data_home = sys.argv[3], sys.argv[4]
totals = report["totals"]
print(report["displayName"], "records:", report["hasRecords"], "totals:", totals)
ok = report["hasRecords"] and totals["inputTokens"] > 0 and totals["outputTokens"] > 0
# Codex and OpenCode also keep running sums of their own (per thread, per session): the
# figures read from the responses must come to the same.
def own_sum(path, sql):
    database = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return database.execute(sql).fetchone()[0]
    finally:
        database.close()
if sys.argv[2] == "ChatGPT":
    states = sorted(glob.glob(f"{home}/.codex/state_*.sqlite"))
    own = own_sum(states[-1], "SELECT SUM(tokens_used) FROM threads") if states else None
    print("Codex's own threads.tokens_used:", own)
    ok = ok and own == totals["totalTokens"]
elif sys.argv[2] == "OpenCode":
    own = own_sum(f"{data_home}/opencode/opencode.db",
                  "SELECT SUM(tokens_input + tokens_output + tokens_reasoning + tokens_cache_read"
                  " + tokens_cache_write) FROM session")
    print("OpenCode's own session token sums:", own)
    ok = ok and own == totals["totalTokens"]
sys.exit(0 if ok else 1)
PY
    result=$?
    check "$agent records read" "$result" "$(cat "$work/$agent.usage")"
    cat "$work/$agent.usage"
done

echo "$passes passed, $failures failed"
((failures == 0))
