// VISA types, statuses and attributes used by this program, with the values the VISA standard gives them.
#pragma once

#include <cstdint>

namespace ferrowynd::visa {

using ViUInt32 = std::uint32_t;
using ViInt32 = std::int32_t;
using ViUInt16 = std::uint16_t;
using ViInt16 = std::int16_t;
using ViByte = unsigned char;
using ViChar = char;
using ViBoolean = std::uint16_t;
using ViStatus = std::int32_t;
using ViObject = ViUInt32;
using ViSession = ViUInt32;
using ViFindList = ViObject;
using ViAttr = ViUInt32;
using ViAccessMode = ViUInt32;
using ViAttrState = std::uintptr_t;  // pointer-sized, as the standard declares it

// Session id 0 names no session; the download code tests the open session's id against 0 in the
// same way.
inline constexpr ViSession VI_NULL = 0;
// ViBoolean is a 16-bit unsigned type, so these constants have that width rather than being bool.
inline constexpr ViBoolean VI_TRUE = 1;
inline constexpr ViBoolean VI_FALSE = 0;
inline constexpr ViAccessMode VI_NO_LOCK = 0;
// The room, in characters including the terminating NUL, that statusDescInto expects in its desc
// buffer.
inline constexpr ViUInt32 VI_FIND_BUFLEN = 256;

// Completion codes
inline constexpr ViStatus VI_SUCCESS = 0;
// Completion codes are positive. A read that stopped at the termination character or at its byte
// count still succeeded, and only values below zero are errors.
inline constexpr ViStatus VI_SUCCESS_TERM_CHAR = 0x3FFF0005;
inline constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;
// statusDescInto returns this warning, with a generic text, for a status it has no description of.
// Because it is positive, it is not an error.
inline constexpr ViStatus VI_WARN_UNKNOWN_STATUS = 0x3FFF0085;

// Error codes (0xBFFFxxxx as signed 32-bit)
constexpr ViStatus viError(std::uint32_t code) { return static_cast<ViStatus>(code); }
// viError turns the unsigned 0xBFFFxxxx literal into a negative ViStatus: 0xBFFF0000 is
// 3221159936, and 3221159936 − 4294967296 = −1073807360. So every code in this block is below
// zero.
inline constexpr ViStatus VI_ERROR_SYSTEM_ERROR = viError(0xBFFF0000u);
inline constexpr ViStatus VI_ERROR_INV_OBJECT = viError(0xBFFF000Eu);
inline constexpr ViStatus VI_ERROR_RSRC_LOCKED = viError(0xBFFF000Fu);
inline constexpr ViStatus VI_ERROR_INV_EXPR = viError(0xBFFF0010u);
inline constexpr ViStatus VI_ERROR_RSRC_NFOUND = viError(0xBFFF0011u);
inline constexpr ViStatus VI_ERROR_INV_RSRC_NAME = viError(0xBFFF0012u);
inline constexpr ViStatus VI_ERROR_INV_ACC_MODE = viError(0xBFFF0013u);
inline constexpr ViStatus VI_ERROR_TMO = viError(0xBFFF0015u);
inline constexpr ViStatus VI_ERROR_CLOSING_FAILED = viError(0xBFFF0016u);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR = viError(0xBFFF001Du);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = viError(0xBFFF001Eu);
inline constexpr ViStatus VI_ERROR_ATTR_READONLY = viError(0xBFFF001Fu);
inline constexpr ViStatus VI_ERROR_ABORT = viError(0xBFFF0030u);
inline constexpr ViStatus VI_ERROR_RAW_WR_PROT_VIOL = viError(0xBFFF0034u);
inline constexpr ViStatus VI_ERROR_RAW_RD_PROT_VIOL = viError(0xBFFF0035u);
inline constexpr ViStatus VI_ERROR_INV_SETUP = viError(0xBFFF003Au);
inline constexpr ViStatus VI_ERROR_ALLOC = viError(0xBFFF003Cu);
inline constexpr ViStatus VI_ERROR_IO = viError(0xBFFF003Eu);
inline constexpr ViStatus VI_ERROR_NLISTENERS = viError(0xBFFF005Fu);
inline constexpr ViStatus VI_ERROR_NSYS_CNTLR = viError(0xBFFF0060u);
inline constexpr ViStatus VI_ERROR_NSUP_OPER = viError(0xBFFF0067u);
inline constexpr ViStatus VI_ERROR_RSRC_BUSY = viError(0xBFFF0072u);
inline constexpr ViStatus VI_ERROR_INV_PARAMETER = viError(0xBFFF0078u);
inline constexpr ViStatus VI_ERROR_LIBRARY_NFOUND = viError(0xBFFF009Eu);
inline constexpr ViStatus VI_ERROR_CONN_LOST = viError(0xBFFF00A6u);

// Attributes
inline constexpr ViAttr VI_ATTR_SEND_END_EN = 0x3FFF0016u;
// Attribute ids are typed as unsigned ViAttr. They share the 0x3FFF prefix with completion codes,
// but their type keeps them apart.
inline constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018u;
// VISA takes this attribute's timeout in milliseconds.
inline constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001Au;
inline constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038u;

// These are special values for the timeout attribute: 0 returns at once, and all 32 bits set waits
// without limit.
inline constexpr ViUInt32 VI_TMO_IMMEDIATE = 0;
inline constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFFu;

}  // namespace ferrowynd::visa
