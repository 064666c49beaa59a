// Descriptions of the VISA statuses, worded after the standard.
#include "core/visa_status.h"

#include <cstdio>
#include <cstring>

namespace ferrowynd::visa {

namespace {
// One status code paired with its fixed description.
struct Entry {
    ViStatus status;
    const char* text;
};
// Searched in order, so the first entry for a status is the one used; a status not listed has no
// text here and is handled by statusDescInto's fallback.
constexpr Entry kEntries[] = {
    {VI_SUCCESS, "VI_SUCCESS: Operation completed successfully."},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR: The specified termination character was read."},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT: The number of bytes read is equal to the input count."},
    {VI_WARN_UNKNOWN_STATUS,
     "VI_WARN_UNKNOWN_STATUS: The status code passed to the operation could not be interpreted."},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR: Unknown system error (miscellaneous error)."},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: The given session or object reference is invalid."},
    {VI_ERROR_RSRC_LOCKED,
     "VI_ERROR_RSRC_LOCKED: Specified type of lock cannot be obtained, or specified operation cannot be performed, "
     "because the resource is locked."},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR: Invalid expression specified for search."},
    {VI_ERROR_RSRC_NFOUND,
     "VI_ERROR_RSRC_NFOUND: Insufficient location information or the device or resource is not present in the system."},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME: Invalid resource reference specified. Parsing error."},
    {VI_ERROR_INV_ACC_MODE, "VI_ERROR_INV_ACC_MODE: Invalid access mode."},
    {VI_ERROR_TMO, "VI_ERROR_TMO: Timeout expired before operation completed."},
    {VI_ERROR_CLOSING_FAILED,
     "VI_ERROR_CLOSING_FAILED: Unable to deallocate the previously allocated data structures corresponding to this "
     "session or object reference."},
    {VI_ERROR_NSUP_ATTR,
     "VI_ERROR_NSUP_ATTR: The specified attribute is not defined or supported by the referenced session, event, or "
     "find list."},
    {VI_ERROR_NSUP_ATTR_STATE,
     "VI_ERROR_NSUP_ATTR_STATE: The specified state of the attribute is not valid, or is not supported as defined by "
     "the session, event, or find list."},
    {VI_ERROR_ATTR_READONLY, "VI_ERROR_ATTR_READONLY: The specified attribute is Read Only."},
    {VI_ERROR_ABORT, "VI_ERROR_ABORT: User abort occurred during transfer."},
    {VI_ERROR_RAW_WR_PROT_VIOL, "VI_ERROR_RAW_WR_PROT_VIOL: Violation of raw write protocol occurred during transfer."},
    {VI_ERROR_RAW_RD_PROT_VIOL, "VI_ERROR_RAW_RD_PROT_VIOL: Violation of raw read protocol occurred during transfer."},
    {VI_ERROR_INV_SETUP,
     "VI_ERROR_INV_SETUP: Unable to start operation because setup is invalid (due to attributes being set to an "
     "inconsistent state)."},
    {VI_ERROR_ALLOC, "VI_ERROR_ALLOC: Insufficient system resources to perform necessary memory allocation."},
    {VI_ERROR_IO, "VI_ERROR_IO: Could not perform operation because of I/O error."},
    {VI_ERROR_NLISTENERS,
     "VI_ERROR_NLISTENERS: No Listeners condition is detected (both NRFD and NDAC are deasserted)."},
    {VI_ERROR_NSYS_CNTLR,
     "VI_ERROR_NSYS_CNTLR: The interface associated with this session is not the system controller."},
    {VI_ERROR_NSUP_OPER, "VI_ERROR_NSUP_OPER: The given session or object reference does not support this operation."},
    {VI_ERROR_RSRC_BUSY, "VI_ERROR_RSRC_BUSY: The resource is valid, but VISA cannot currently access it."},
    {VI_ERROR_INV_PARAMETER,
     "VI_ERROR_INV_PARAMETER: The value of some parameter (which parameter is not known) is invalid."},
    {VI_ERROR_LIBRARY_NFOUND,
     "VI_ERROR_LIBRARY_NFOUND: A code library required by VISA could not be located or loaded."},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST: The connection for the given session has been lost."},
};
}  // namespace

// A linear scan; the empty result for an unlisted status is the signal that statusDescInto checks.
std::string statusDescription(ViStatus status) {
    for (const Entry& e : kEntries)
        if (e.status == status) return e.text;
    return {};
}

// desc must have room for VI_FIND_BUFLEN characters; the result is VI_SUCCESS for a listed status
// and VI_WARN_UNKNOWN_STATUS otherwise, and desc is filled in both cases.
ViStatus statusDescInto(ViStatus status, ViChar* desc) {
    std::string text = statusDescription(status);
    ViStatus result = VI_SUCCESS;
    if (text.empty()) {
        char buf[80];
        // Prints the status's bit pattern as 8 upper-case hex digits, so negative error codes show
        // with the high bit set; 80 bytes hold the fixed words plus the digits.
        std::snprintf(buf, sizeof buf, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
        text = buf;
        result = VI_WARN_UNKNOWN_STATUS;
    }
    // Copies at most VI_FIND_BUFLEN - 1 bytes so the terminator still fits; a longer description
    // is cut short rather than refused.
    std::size_t n = text.size() < VI_FIND_BUFLEN - 1 ? text.size() : VI_FIND_BUFLEN - 1;
    std::memcpy(desc, text.data(), n);
    // memcpy copies no terminator, so it is written here, right after the last copied byte.
    desc[n] = '\0';
    return result;
}

}  // namespace ferrowynd::visa
