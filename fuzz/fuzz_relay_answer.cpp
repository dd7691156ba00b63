// The relay's answer to a state push: its command list, each command checked the way the
// remote checks it before anything acts on it.
#include <cstddef>
#include <cstdint>

#include "service/remote.h"

using namespace tamarisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto answer = parse_json(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!answer || !answer->is_object()) return 0;
    auto it = answer->find("cmds");
    if (it == answer->end() || !it->is_array()) return 0;
    for (const Json& raw : *it) {
        const RemoteCmd c = parse_remote_cmd(raw);
        // A command let through always names a valid item and a budget above nothing.
        if (c.kind == RemoteCmd::Set && (c.aid.isEmpty() || c.amount <= 0)) __builtin_trap();
        if (c.kind == RemoteCmd::Del && c.aid.isEmpty()) __builtin_trap();
    }
    return 0;
}
