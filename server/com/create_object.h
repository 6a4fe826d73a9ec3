// Creating an object of a registered class on a worker thread, for a caller that must not block
// its own thread's messages while the class's factory works. A ProgID and a CLSID text resolve
// through the registry entries the server's registration writes (HKCR\<ProgID>\CLSID).
#pragma once
#include <string_view>

#include "server/com/objmodel.h"

namespace telvane::com
{

constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3);

// The class identifier a ProgID names, or a failing HRESULT (CO_E_CLASSSTRING when none does).
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& clsid);
// "{XXXXXXXX-...}" into a class identifier; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(std::u16string_view text, CLSID& clsid);

// An IDispatch of a new object of the class, made by the module's class object on a worker
// (CreateOleObjectThread) while the caller waits. Raises HResultException with the failure.
ComPtr<IDispatch> CreateObjectFromCLSID(const CLSID& clsid);
ComPtr<IDispatch> CreateObjectFromProgID(std::u16string_view progId);
ComPtr<IDispatch> CreateObjectFromCLSIDString(std::u16string_view text);

} // namespace telvane::com
