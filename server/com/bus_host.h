// The host's side of the bus binding: creates engine objects, calls them, and exports the source and
// sink objects that a Translate call reads from and writes to. Used by telvane-host and the tests.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sdbus
{
class IConnection;
class IObject;
class IProxy;
} // namespace sdbus

namespace telvane::com
{

class BusHost
{
  public:
    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS): one connection serves the host's own
    // objects, another makes its calls, so calls back into the host are answered while it waits.
    BusHost();
    ~BusHost();

    // A new engine object's path; the call starts the server when it is not running.
    std::string CreateEngine();
    void Release(const std::string& engine);
    std::string Features(const std::string& engine, const std::string& options);
    std::string TranslateText(const std::string& engine, const std::string& options, const std::string& text);

    struct Run {
        std::vector<std::string> written; // what the engine wrote, in order
        std::vector<int32_t> finished;    // the flags Finished was called with
    };
    // Translates `chunks` through exported source and sink objects. With `failWriteAt` n > 0 the
    // sink refuses the n-th write. `onRead` (may be empty) runs before each read is answered.
    Run Translate(const std::string& engine, const std::string& options,
                  const std::vector<std::string>& chunks, int failWriteAt = -1,
                  std::function<void(int)> onRead = {});

    std::string UniqueName() const;

  private:
    std::unique_ptr<sdbus::IConnection> objects_;
    std::unique_ptr<sdbus::IConnection> calls_;
    int next_ = 0;
};

} // namespace telvane::com
