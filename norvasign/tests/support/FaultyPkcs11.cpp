// A PKCS #11 module with one empty, read-only token, "Token Falho", that needs no
// login. FAULTY_PKCS11_FAULT="FUNCTION=CODE" makes that function of a session
// (C_OpenSession, C_FindObjectsInit or C_FindObjects) return CODE, read at every
// call.
#include <pkcs11.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The module's only slot; every call that takes a slot answers CKR_SLOT_ID_INVALID for any other
// number.
constexpr CK_SLOT_ID CSlot = 1;

// The return value the fault sets for AFunction, CKR_OK when none is set.
CK_RV fault(const char* AFunction) {
    // The variable is read again at each call, so a test can change or clear it between calls
    // without reloading the module.
    const char* setting = std::getenv("FAULTY_PKCS11_FAULT");
    if (setting == nullptr) {
        return CKR_OK;
    }
    const char* equals = std::strchr(setting, '=');
    // Only the text before the first '=' is compared, and it must equal the whole function name,
    // so "C_FindObjects=…" does not hit C_FindObjectsInit.
    if (equals == nullptr || std::string(setting, equals) != AFunction) {
        return CKR_OK;
    }
    // Base 0 takes decimal or "0x"-prefixed hex, so "C_OpenSession=0x30" and "C_OpenSession=48"
    // give the same code; text that is not a number gives 0, which is CKR_OK, and so no fault.
    return std::strtoul(equals + 1, nullptr, 0);
}

// PKCS #11 texts are blank-padded, without a terminating zero.
template <std::size_t N>
void pad(CK_UTF8CHAR (&AField)[N], const char* AText) {
    // Spaces go in first so that a short text leaves the rest of the field blank; a text longer
    // than N is cut to N bytes.
    std::fill(std::begin(AField), std::end(AField), ' ');
    std::copy_n(AText, std::min(N, std::strlen(AText)), AField);
}

// The partial specialisation takes a pointer-to-function type apart into its arguments, so call
// has exactly the signature of the list member it is stored in.
template <typename TFunction>
struct TUnsupported;
template <typename... TArgs>
struct TUnsupported<CK_RV (*)(TArgs...)> {
    static CK_RV call(TArgs...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

CK_RV initialise(CK_VOID_PTR) {
    return CKR_OK;
}

CK_RV finalise(CK_VOID_PTR) {
    return CKR_OK;
}

CK_RV getInfo(CK_INFO_PTR AInfo) {
    *AInfo = {};
    AInfo->cryptokiVersion = {2, 40};
    pad(AInfo->manufacturerID, "Norvasign testes");
    pad(AInfo->libraryDescription, "Modulo falho");
    AInfo->libraryVersion = {1, 0};
    return CKR_OK;
}

// Follows the usual two-call pattern: a null list only asks for the count, and a list with room
// for fewer than one entry gets CKR_BUFFER_TOO_SMALL with the count it needs.
CK_RV getSlotList(CK_BBOOL, CK_SLOT_ID_PTR AList, CK_ULONG_PTR ACount) {
    if (AList != nullptr) {
        if (*ACount < 1) {
            *ACount = 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        AList[0] = CSlot;
    }
    *ACount = 1;
    return CKR_OK;
}

CK_RV getSlotInfo(CK_SLOT_ID ASlot, CK_SLOT_INFO_PTR AInfo) {
    if (ASlot != CSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    *AInfo = {};
    pad(AInfo->slotDescription, "Leitor falho");
    pad(AInfo->manufacturerID, "Norvasign testes");
    AInfo->flags = CKF_TOKEN_PRESENT;
    AInfo->hardwareVersion = {1, 0};
    AInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV getTokenInfo(CK_SLOT_ID ASlot, CK_TOKEN_INFO_PTR AInfo) {
    if (ASlot != CSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    *AInfo = {};
    pad(AInfo->label, "Token Falho");
    pad(AInfo->manufacturerID, "Norvasign testes");
    pad(AInfo->model, "Falho");
    pad(AInfo->serialNumber, "FALHO1");
    // CKF_LOGIN_REQUIRED is absent, so callers need no PIN for this token; CKF_WRITE_PROTECTED
    // makes it read-only.
    AInfo->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_WRITE_PROTECTED;
    AInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    AInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    AInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    AInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    AInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    AInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    AInfo->hardwareVersion = {1, 0};
    AInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

// Answers zero mechanisms whether or not a list is given, so no signing mechanism is offered.
CK_RV getMechanismList(CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR ACount) {
    *ACount = 0;
    return CKR_OK;
}

CK_RV openSession(CK_SLOT_ID ASlot, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR ASession) {
    if (ASlot != CSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    // The slot is checked before the fault, so a wrong slot still answers CKR_SLOT_ID_INVALID
    // while a fault is set.
    if (const CK_RV failure = fault("C_OpenSession"); failure != CKR_OK) {
        return failure;
    }
    *ASession = 1;
    return CKR_OK;
}

CK_RV closeSession(CK_SESSION_HANDLE) {
    return CKR_OK;
}

CK_RV closeAllSessions(CK_SLOT_ID) {
    return CKR_OK;
}

CK_RV getSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR AInfo) {
    *AInfo = {};
    AInfo->slotID = CSlot;
    AInfo->state = CKS_RO_PUBLIC_SESSION;
    AInfo->flags = CKF_SERIAL_SESSION;
    return CKR_OK;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return fault("C_FindObjectsInit");
}

CK_RV findObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR ACount) {
    *ACount = 0;
    return fault("C_FindObjects");
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE) {
    return CKR_OK;
}

CK_FUNCTION_LIST makeFunctionList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    // Every entry point first answers that it is not supported.
#define CK_PKCS11_2_0_ONLY 1
// pkcs11f.h expands this macro once per function name, filling every member with the unsupported
// stub of its own type; CK_PKCS11_2_0_ONLY limits the expansion to the version 2 entry points that
// this list holds.
#define CK_PKCS11_FUNCTION_INFO(name) list.name = &TUnsupported<decltype(list.name)>::call;
#include <pkcs11f.h>
#undef CK_PKCS11_FUNCTION_INFO
#undef CK_PKCS11_2_0_ONLY
    // These assignments must come after the expansion above, since they overwrite its stubs.
    list.C_Initialize = initialise;
    list.C_Finalize = finalise;
    list.C_GetInfo = getInfo;
    list.C_GetSlotList = getSlotList;
    list.C_GetSlotInfo = getSlotInfo;
    list.C_GetTokenInfo = getTokenInfo;
    list.C_GetMechanismList = getMechanismList;
    list.C_OpenSession = openSession;
    list.C_CloseSession = closeSession;
    list.C_CloseAllSessions = closeAllSessions;
    list.C_GetSessionInfo = getSessionInfo;
    list.C_FindObjectsInit = findObjectsInit;
    list.C_FindObjects = findObjects;
    list.C_FindObjectsFinal = findObjectsFinal;
    return list;
}

} // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR AList) {
    // Built once on the first call; every call hands out the same static list, so the pointer
    // stays valid for the life of the program.
    static CK_FUNCTION_LIST list = makeFunctionList();
    *AList = &list;
    return CKR_OK;
}
