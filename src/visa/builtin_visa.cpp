// Our own VISA: resource-manager sessions, instrument sessions and find lists over transports.
#include "visa/builtin_visa.h"

#include "core/visa_status.h"
#include "visa/find_expr.h"

#include <algorithm>
#include <cstring>

namespace ferrowynd::visa {

// One entry per handle in objects_; kind decides which of the fields below are used. A manager
// keeps parent 0, and handles start at 1, so no manager counts as its own child.
struct BuiltinVisa::Object {
    enum class Kind { Manager, Instrument, FindList } kind = Kind::Manager;
    ViObject parent = 0;             // the manager of an instrument session or find list
    std::shared_ptr<Link> link;      // instrument session
    LinkSettings settings;           // instrument session
    std::vector<std::string> found;  // find list
    std::size_t next = 0;            // find list: the next description to hand out
};

namespace {
// The caller's buffer must hold VI_FIND_BUFLEN characters; a longer name is cut to VI_FIND_BUFLEN
// - 1 characters plus the terminating NUL.
void copyDesc(const std::string& text, ViChar* desc) {
    std::size_t n = std::min<std::size_t>(text.size(), VI_FIND_BUFLEN - 1);
    std::memcpy(desc, text.data(), n);
    desc[n] = '\0';
}
}  // namespace

BuiltinVisa::BuiltinVisa() = default;
BuiltinVisa::~BuiltinVisa() = default;

void BuiltinVisa::addTransport(std::shared_ptr<Transport> transport) {
    std::lock_guard lock(mutex_);
    transports_.push_back(std::move(transport));
}

std::vector<std::string> BuiltinVisa::searchProblems() const {
    std::vector<std::shared_ptr<Transport>> transports;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so that each searchProblem call runs without the lock; a GPIB
        // transport may load its library there.
        transports = transports_;
    }
    std::vector<std::string> problems;
    for (const auto& t : transports)
        if (std::string p = t->searchProblem(); !p.empty()) problems.push_back(std::move(p));
    return problems;
}

ViStatus BuiltinVisa::viOpenDefaultRM(ViSession* vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    std::lock_guard lock(mutex_);
    auto obj = std::make_unique<Object>();
    obj->kind = Object::Kind::Manager;
    *vi = next_++;
    objects_[*vi] = std::move(obj);
    return VI_SUCCESS;
}

// Locking happens in two phases: the manager and the transport are found under the lock, the
// transport opens without it, since that may wait on the network or bus, and the new session is
// registered under the lock again.
ViStatus BuiltinVisa::viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    std::shared_ptr<Transport> transport;
    ResourceParse parsed = parseResourceName(name ? name : "");
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(sesn);
        if (it == objects_.end() || it->second->kind != Object::Kind::Manager) return VI_ERROR_INV_OBJECT;
        if (mode != VI_NO_LOCK && mode != 1 && mode != 2 && mode != 4) return VI_ERROR_INV_ACC_MODE;
        // A parse error is reported only after the manager checks out, so a bad session wins over
        // a bad name.
        if (!parsed.name) return parsed.status;
        for (const auto& t : transports_)
            if (t->handles(*parsed.name)) {
                transport = t;
                break;
            }
    }
    if (!transport) return VI_ERROR_RSRC_NFOUND;
    std::unique_ptr<Link> link;
    ViStatus status = transport->open(*parsed.name, timeout, &link);
    // A warning from the transport is dropped: the caller gets VI_SUCCESS.
    if (status < VI_SUCCESS) return status;
    if (!link) return VI_ERROR_SYSTEM_ERROR;
    std::lock_guard lock(mutex_);
    // Returning here destroys the new link, closing the device again.
    if (objects_.find(sesn) == objects_.end()) return VI_ERROR_INV_OBJECT;  // closed meanwhile
    auto obj = std::make_unique<Object>();
    obj->kind = Object::Kind::Instrument;
    obj->parent = sesn;
    obj->link = std::move(link);
    *vi = next_++;
    objects_[*vi] = std::move(obj);
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viClose(ViObject vi) {
    // A link's destructor may call into its library (GpibLink calls ibonl), so links are released
    // after mutex_ is dropped, when this vector goes out of scope. A read or write in progress
    // holds its own reference, so its link lives until that call returns.
    std::vector<std::shared_ptr<Link>> closing;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(vi);
        // Closing VI_NULL is a warning, not an error.
        if (it == objects_.end()) return vi == VI_NULL ? VI_WARN_UNKNOWN_STATUS : VI_ERROR_INV_OBJECT;
        if (it->second->kind == Object::Kind::Manager) {
            // Closing a resource manager closes every session and find list opened through it.
            for (auto c = objects_.begin(); c != objects_.end();) {
                if (c->second->parent == vi) {
                    if (c->second->link) closing.push_back(std::move(c->second->link));
                    c = objects_.erase(c);
                } else {
                    ++c;
                }
            }
            it = objects_.find(vi);
        }
        if (it->second->link) closing.push_back(std::move(it->second->link));
        objects_.erase(it);
    }
    return VI_SUCCESS;
}

// Settings are stored per session and take effect on the next read or write, which copies them
// through instrument().
ViStatus BuiltinVisa::viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(vi);
    if (it == objects_.end()) return VI_ERROR_INV_OBJECT;
    Object& o = *it->second;
    if (o.kind != Object::Kind::Instrument) return VI_ERROR_NSUP_ATTR;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE: o.settings.timeoutMs = static_cast<ViUInt32>(attrState); return VI_SUCCESS;
        case VI_ATTR_SEND_END_EN:
            // Only 0 and 1 are accepted; the same holds for VI_ATTR_TERMCHAR_EN below.
            if (attrState > 1) return VI_ERROR_NSUP_ATTR_STATE;
            o.settings.sendEnd = attrState != 0;
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR:
            // A single byte: 0x0A is accepted, 0x100 is refused.
            if (attrState > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            o.settings.termChar = static_cast<ViByte>(attrState);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            if (attrState > 1) return VI_ERROR_NSUP_ATTR_STATE;
            o.settings.termCharEnabled = attrState != 0;
            return VI_SUCCESS;
        default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus BuiltinVisa::instrument(ViSession vi, std::shared_ptr<Link>* link, LinkSettings* settings) const {
    // The link is shared, not borrowed: I/O runs outside the lock and a close meanwhile cannot free it.
    std::lock_guard lock(mutex_);
    auto it = objects_.find(vi);
    if (it == objects_.end()) return VI_ERROR_INV_OBJECT;
    // A manager or find list exists but cannot do I/O.
    if (it->second->kind != Object::Kind::Instrument) return VI_ERROR_NSUP_OPER;
    *link = it->second->link;
    *settings = it->second->settings;
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    std::shared_ptr<Link> link;
    LinkSettings settings;
    // The settings are a snapshot: an attribute set while this call runs applies only to later
    // calls.
    if (ViStatus st = instrument(vi, &link, &settings); st < VI_SUCCESS) return st;
    ViUInt32 written = 0;
    // Checked after the session, so a bad session wins; a null buffer with count 0 is allowed.
    if (count > 0 && !buf) return VI_ERROR_INV_PARAMETER;
    ViStatus status = link->write(std::span<const ViByte>(buf, count), settings, &written);
    if (retCount) *retCount = written;
    return status;
}

ViStatus BuiltinVisa::viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) {
    std::shared_ptr<Link> link;
    LinkSettings settings;
    if (ViStatus st = instrument(vi, &link, &settings); st < VI_SUCCESS) return st;
    ViUInt32 got = 0;
    if (count > 0 && !buf) return VI_ERROR_INV_PARAMETER;
    ViStatus status = link->read(std::span<ViByte>(buf, count), settings, &got);
    // Capped at count in case a link reports more bytes than the buffer holds.
    if (retCount) *retCount = std::min(got, count);
    return status;
}

ViStatus BuiltinVisa::viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) {
    if (!desc) return VI_ERROR_INV_PARAMETER;
    {
        std::lock_guard lock(mutex_);
        // The handle must exist, but the text comes only from the shared status table.
        if (objects_.find(vi) == objects_.end()) return VI_ERROR_INV_OBJECT;
    }
    return statusDescInto(status, desc);
}

ViStatus BuiltinVisa::viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* findList, ViUInt32* retcnt,
                                 ViChar* instrDesc) {
    // Outputs are cleared first, so every failure leaves them null, zero or empty.
    if (findList) *findList = VI_NULL;
    if (retcnt) *retcnt = 0;
    if (instrDesc) instrDesc[0] = '\0';
    std::vector<std::shared_ptr<Transport>> transports;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(sesn);
        if (it == objects_.end() || it->second->kind != Object::Kind::Manager) return VI_ERROR_INV_OBJECT;
        transports = transports_;
    }
    std::string_view expression = expr ? expr : "";
    if (!findExprValid(expression)) return VI_ERROR_INV_EXPR;
    std::vector<std::string> found;
    // Each transport's resources() runs outside the lock, since it may search a bus. A name
    // reported twice, by the same or another transport, is kept once, at its first position.
    for (const auto& t : transports)
        for (const std::string& r : t->resources())
            if (findExprMatches(expression, r) && std::find(found.begin(), found.end(), r) == found.end())
                found.push_back(r);
    // No find list is created on this path, so there is nothing for the caller to close.
    if (found.empty()) return VI_ERROR_RSRC_NFOUND;
    if (retcnt) *retcnt = static_cast<ViUInt32>(found.size());
    if (instrDesc) copyDesc(found[0], instrDesc);
    std::lock_guard lock(mutex_);
    auto obj = std::make_unique<Object>();
    obj->kind = Object::Kind::FindList;
    // Having the manager as parent lets viClose on the manager free this list too.
    obj->parent = sesn;
    obj->found = std::move(found);
    // found[0] has already gone out through instrDesc, so viFindNext starts with the second name.
    // For three matches, viFindNext returns the second, then the third, then VI_ERROR_RSRC_NFOUND.
    obj->next = 1;
    ViFindList id = next_++;
    objects_[id] = std::move(obj);
    if (findList) *findList = id;
    return VI_SUCCESS;
}

ViStatus BuiltinVisa::viFindNext(ViFindList findList, ViChar* instrDesc) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(findList);
    if (it == objects_.end() || it->second->kind != Object::Kind::FindList) return VI_ERROR_INV_OBJECT;
    Object& o = *it->second;
    // Once past the end, each further call returns this error and the index stays put.
    if (o.next >= o.found.size()) return VI_ERROR_RSRC_NFOUND;
    if (instrDesc) copyDesc(o.found[o.next], instrDesc);
    ++o.next;
    return VI_SUCCESS;
}

std::string BuiltinVisa::describe() const {
    std::lock_guard lock(mutex_);
    std::string s = "built-in";
    // Three transports give "built-in (A, B, C)"; with none the text is just "built-in".
    for (std::size_t i = 0; i < transports_.size(); ++i) s += (i ? ", " : " (") + transports_[i]->describe();
    if (!transports_.empty()) s += ")";
    return s;
}

std::size_t BuiltinVisa::openSessionCount() const {
    std::lock_guard lock(mutex_);
    // Managers, sessions and find lists count alike: one manager with one open session gives 2.
    return objects_.size();
}

}  // namespace ferrowynd::visa
