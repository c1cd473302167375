// The proxy as the user set it in the proxy dialog. The server and port stay while
// the proxy is switched off, so that switching it on again offers them; only what is
// in use reaches the engine.
#pragma once

#include "http_client.h"

namespace pano {

struct ProxyChoice {
    bool enabled = false;
    ProxySettings settings{"", "80"};

    // No proxy while it is switched off, whatever the fields hold.
    ProxySettings inUse() const { return enabled ? settings : ProxySettings{}; }
};

} // namespace pano
