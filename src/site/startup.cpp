#include "site/startup.h"

#include "core/forward.h"
#include "site/price_rules.h"
#include "site/request_gate.h"

namespace tamarisk {

namespace {

class RequestGatePort : public GatePort {
public:
    bool cooling() override { return yahoo_cooling(); }
};

}  // namespace

void site_startup() {
    init_yahoo_gate();
    static RequestGatePort port;
    set_gate_port(&port);
    load_my_rules();
}

}  // namespace tamarisk
