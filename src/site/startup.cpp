/*
 * Calls both loaders in turn on the calling thread, gate first.
 */
#include "site/startup.h"

#include "site/price_rules.h"
#include "site/request_gate.h"

namespace tamarisk {

void site_startup() {
    init_yahoo_gate();
    load_my_rules();
}

}  // namespace tamarisk
