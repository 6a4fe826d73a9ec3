// Arbitrary bytes from the peer into a gateway client that has a download open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_dir.h"
#include "manager/gateway/gateway_client.h"

// Sends arbitrary bytes as peer data over a UNIX socket pair into a gateway client with an open
// download, then drives the client until it disconnects or 4096 rounds pass; inputs above 60000
// bytes are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0;
    static const std::string dir = fuzz_dir();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    {
        gateway::GatewayClient c;
        c.AdoptHandle(sv[0]);
        c.SetNonBlocking(true);
        unsigned char ann[5] = {2, 0, 0x10, 0, 0};
        c.OpenDownload(0, dir + "/out", ann);
        size_t off = 0;
        while (off < size) {
            // MSG_NOSIGNAL turns a closed client end into an error return instead of a SIGPIPE.
            ssize_t n = ::send(sv[1], data + off, size - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += size_t(n);
        }
        ::close(sv[1]);
        for (int i = 0; i < 4096 && c.IsConnected(); ++i)
            if (!c.ProcessOnce() && !c.IsConnected())
                break;
        c.CloseTransfer();
    }
    return 0;
}
