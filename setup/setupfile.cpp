/*
 * Reads, checks, writes and describes the JSON setup file. ParseSetup parses text with nlohmann's
 * ordered JSON and hands the tree to ReadSetup, which walks root, modules, channels, scale and
 * limits. Each checker reports the first fault by throwing TRefused, which carries a TSetupError
 * with a dotted path such as modules[0].channels[2].scale.kind. The write side builds the same
 * tree from the model through SetupObject, SetupJson prints it, and SaveSetup writes it through a
 * temporary file. ValidateSetup prints a model and parses it back, so reading and writing share
 * one set of rules.
 */
#include "setup/setupfile.h"

#include "measurement/rangetable.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace setup {

namespace {

// Ordered, so an unknown key is reported in the file's order and a saved file
// keeps the order it was built in.
using Json = nlohmann::ordered_json;

constexpr int kMaxSlot = KOVA_MAX_SLOTS;
constexpr std::size_t kMaxCrateLength = KOVA_SERIAL_SIZE - 1;
constexpr double kMaxBlockSeconds = 3600.0;

// Thrown inside the reader, caught at its top: the first fault ends the load.
struct TRefused {
    // The complete error for the caller; ParseSetup copies it out after catching.
    TSetupError Error;
};

// Every refusal in the reader ends here; the throw unwinds straight out of the nested Read
// functions to ParseSetup.
[[noreturn]] void Refuse(TSetupError e) {
    throw TRefused{std::move(e)};
}

[[noreturn]] void Refuse(TSetupErrorCode code, const std::string &path) {
    TSetupError e;
    e.Code = code;
    e.Path = path;
    Refuse(std::move(e));
}

// An empty parent gives the bare key, e.g. "server" at the root, while "modules[0]" and "slot"
// give "modules[0].slot".
std::string Key(const std::string &path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// E.g. "modules" and 3 give "modules[3]".
std::string Item(const std::string &path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Without a format argument std::to_chars writes the shortest text that reads back as the same
// double, so 0.5 prints as "0.5" and 3600.0 as "3600".
std::string Number(double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

[[noreturn]] void WrongType(const std::string &path, TExpected expected) {
    TSetupError e;
    e.Code = TSetupErrorCode::WrongType;
    e.Path = path;
    e.Expected = expected;
    Refuse(std::move(e));
}

// Refuses the first key, in the file's order, that is not in the allowed list; the error carries
// the whole list so the message can name it.
void Keys(const Json &object, const std::string &path,
          std::initializer_list<const char *> allowed) {
    for (const auto &[key, value] : object.items()) {
        bool known = false;
        for (const char *a : allowed)
            known = known || key == a;
        if (!known) {
            TSetupError e;
            e.Code = TSetupErrorCode::UnknownKey;
            e.Path = Key(path, key);
            e.Allowed.assign(allowed.begin(), allowed.end());
            Refuse(std::move(e));
        }
    }
}

// Null for an absent key, which lets callers tell optional keys from required ones.
const Json *Find(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The MissingKey path is the one the key would have had, e.g. "modules[1].crate".
const Json &Need(const Json &object, const std::string &path, const char *key) {
    const Json *v = Find(object, key);
    if (!v)
        Refuse(TSetupErrorCode::MissingKey, Key(path, key));
    return *v;
}

const Json &Object(const Json &v, const std::string &path) {
    if (!v.is_object())
        WrongType(path, TExpected::Object);
    return v;
}

const Json &Array(const Json &v, const std::string &path) {
    if (!v.is_array())
        WrongType(path, TExpected::Array);
    return v;
}

std::string String(const Json &v, const std::string &path) {
    if (!v.is_string())
        WrongType(path, TExpected::String);
    return v.get<std::string>();
}

bool Boolean(const Json &v, const std::string &path) {
    if (!v.is_boolean())
        WrongType(path, TExpected::Boolean);
    return v.get<bool>();
}

// Accepts any JSON number, integer or floating, and reads it as a double.
double AnyNumber(const Json &v, const std::string &path) {
    if (!v.is_number())
        WrongType(path, TExpected::Number);
    return v.get<double>();
}

// An absent end makes a one-sided bound; the inclusive flags choose between >= and >, and between
// <= and <.
struct TBounds {
    std::optional<double> Low;
    std::optional<double> High;
    bool LowInclusive = true;
    bool HighInclusive = true;
};

// Strictly positive, as for a gauge factor or gauge resistance.
const TBounds kAboveZero{0.0, std::nullopt, false, true};
// Zero or more, as for lead resistance or hysteresis.
const TBounds kAtLeastZero{0.0, std::nullopt, true, true};

// With integer set, a number with a fraction also fails, reported as OutOfRange rather than
// WrongType, and the error carries the bounds for the message. E.g. block_seconds 0 against (0,
// 3600] fails because the low end is exclusive.
double NumberIn(const Json &v, const std::string &path, const TBounds &b, bool integer = false) {
    const double x = AnyNumber(v, path);
    const bool whole = !integer || std::floor(x) == x;
    const bool low = !b.Low || (b.LowInclusive ? x >= *b.Low : x > *b.Low);
    const bool high = !b.High || (b.HighInclusive ? x <= *b.High : x < *b.High);
    if (!whole || !low || !high) {
        TSetupError e;
        e.Code = TSetupErrorCode::OutOfRange;
        e.Path = path;
        e.Low = b.Low;
        e.High = b.High;
        e.LowInclusive = b.LowInclusive;
        e.HighInclusive = b.HighInclusive;
        e.Integer = integer;
        Refuse(std::move(e));
    }
    return x;
}

int Integer(const Json &v, const std::string &path, int low, int high) {
    return static_cast<int>(NumberIn(v, path, TBounds{low, high, true, true}, true));
}

[[noreturn]] void NotOneOf(const std::string &path, std::vector<std::string> allowed) {
    TSetupError e;
    e.Code = TSetupErrorCode::NotOneOf;
    e.Path = path;
    e.Allowed = std::move(allowed);
    Refuse(std::move(e));
}

[[noreturn]] void Related(TSetupErrorCode code, const std::string &path, std::string other) {
    TSetupError e;
    e.Code = code;
    e.Path = path;
    e.Other = std::move(other);
    Refuse(std::move(e));
}

bool ServerValid(const std::string &server) {
    const auto colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size())
        return false;
    int port = 0;
    const char *first = server.data() + colon + 1;
    const char *last = server.data() + server.size();
    const auto r = std::from_chars(first, last, port);
    return r.ec == std::errc() && r.ptr == last && port >= 1 && port <= 65535;
}

// The accepted range names in range-table order, used only for the NotOneOf message.
std::vector<std::string> RangeWords() {
    std::vector<std::string> words;
    for (int r = 0; r < kRangeCount; ++r)
        words.push_back(RangeShortName(r).toStdString());
    return words;
}

// Used only for the message; which words are accepted is decided by ScaleKindFromName.
std::vector<std::string> KindWords() {
    return {"none", "linear", "bridge", "strain"};
}

// The six bridge configuration names as BridgeConfigName spells them, for the NotOneOf message.
std::vector<std::string> BridgeWords() {
    std::vector<std::string> words;
    for (TBridgeConfig b : {TBridgeConfig::Quarter, TBridgeConfig::HalfBending,
                            TBridgeConfig::HalfPoisson, TBridgeConfig::FullBending,
                            TBridgeConfig::FullBendingPoisson, TBridgeConfig::FullAxialPoisson})
        words.emplace_back(BridgeConfigName(b));
    return words;
}

// Any shape other than exactly two numbers is reported as TwoPoints on the whole points path.
TLinearPoint Point(const Json &v, const std::string &path) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        WrongType(path, TExpected::TwoPoints);
    return {v[0].get<double>(), v[1].get<double>()};
}

// Builds the scaling in a fresh TScaling and assigns it to the channel only at the end. The points
// form is the exception: SetLinearPoints sets both Scaling and LinearPoints and the function
// returns early.
void ReadScale(const Json &v, const std::string &path, TChannel &c) {
    Object(v, path);
    const std::string kindPath = Key(path, "kind");
    const std::string kindWord = String(Need(v, path, "kind"), kindPath);
    const auto kind = ScaleKindFromName(kindWord);
    if (!kind)
        NotOneOf(kindPath, KindWords());
    TScaling s;
    s.Kind = *kind;
    switch (*kind) {
    case TScaleKind::None:
    case TScaleKind::Bridge:
        // These kinds take no parameters, so any key besides kind is refused.
        Keys(v, path, {"kind"});
        break;
    case TScaleKind::Linear: {
        Keys(v, path, {"kind", "points", "factor", "offset"});
        const Json *points = Find(v, "points");
        const Json *factor = Find(v, "factor");
        const Json *offset = Find(v, "offset");
        // Points and factor/offset are two exclusive ways to give a linear scale; the error sits
        // on the factor or offset key and names points.
        if (points && factor)
            Related(TSetupErrorCode::Excludes, Key(path, "factor"), "points");
        if (points && offset)
            Related(TSetupErrorCode::Excludes, Key(path, "offset"), "points");
        if (points) {
            const std::string p = Key(path, "points");
            if (!points->is_array() || points->size() != 2)
                WrongType(p, TExpected::TwoPoints);
            const TLinearPoint a = Point((*points)[0], p);
            const TLinearPoint b = Point((*points)[1], p);
            // Two points with the same mV give no line; the channel stays unchanged and the load
            // stops.
            if (!SetLinearPoints(c, a, b))
                Refuse(TSetupErrorCode::SamePoints, p);
            return;
        }
        // With neither form given, the error sits on the points key and names factor as the
        // alternative, so the message reads "missing; give it or factor".
        if (!factor)
            Related(TSetupErrorCode::MissingKey, Key(path, "points"), "factor");
        const std::string f = Key(path, "factor");
        s.Factor = AnyNumber(*factor, f);
        // A zero factor is refused; an absent offset is taken as 0.
        if (s.Factor == 0.0)
            Refuse(TSetupErrorCode::NotZero, f);
        s.Offset = offset ? AnyNumber(*offset, Key(path, "offset")) : 0.0;
        break;
    }
    case TScaleKind::Strain: {
        Keys(v, path, {"kind", "bridge", "gauge_factor", "poisson", "lead_ohm", "gauge_ohm"});
        const std::string b = Key(path, "bridge");
        const auto bridge = BridgeConfigFromName(String(Need(v, path, "bridge"), b));
        if (!bridge)
            NotOneOf(b, BridgeWords());
        s.Bridge = *bridge;
        s.GaugeFactor =
            NumberIn(Need(v, path, "gauge_factor"), Key(path, "gauge_factor"), kAboveZero);
        // Poisson's ratio must lie in [0, 0.5); when it is absent the TScaling default stays.
        if (const Json *nu = Find(v, "poisson"))
            s.Poisson = NumberIn(*nu, Key(path, "poisson"), TBounds{0.0, 0.5, true, false});
        const Json *lead = Find(v, "lead_ohm");
        const Json *gauge = Find(v, "gauge_ohm");
        // Lead and gauge resistances come as a pair. Each one present is range-checked before the
        // check that its partner is there too.
        if (lead) {
            s.LeadOhm = NumberIn(*lead, Key(path, "lead_ohm"), kAtLeastZero);
            if (!gauge)
                Related(TSetupErrorCode::Requires, Key(path, "lead_ohm"), "gauge_ohm");
        }
        if (gauge) {
            s.GaugeOhm = NumberIn(*gauge, Key(path, "gauge_ohm"), kAboveZero);
            if (!lead)
                Related(TSetupErrorCode::Requires, Key(path, "gauge_ohm"), "lead_ohm");
        }
        // Lead correction is refused for the three full-bridge configurations, which leaves it to
        // quarter and half bridges.
        const bool full = s.Bridge == TBridgeConfig::FullBending ||
                          s.Bridge == TBridgeConfig::FullBendingPoisson ||
                          s.Bridge == TBridgeConfig::FullAxialPoisson;
        if (lead && full)
            Refuse(TSetupErrorCode::LeadOnFullBridge, Key(path, "lead_ohm"));
        break;
    }
    }
    // Kinds other than points-based linear drop any earlier points, so ScaleJson later writes
    // factor and offset rather than stale points.
    c.Scaling = s;
    c.LinearPoints.reset();
}

// Limits are visited from alarm_low up to alarm_high, whatever their order in the file. Each
// present limit must be strictly above the last present one, and absent ones are skipped. E.g.
// alarm_low 1 with warn_high 1 fails on warn_high, naming alarm_low.
void ReadLimits(const Json &v, const std::string &path, TLimitSettings &l) {
    Object(v, path);
    Keys(v, path, {"warn_low", "warn_high", "alarm_low", "alarm_high", "hysteresis"});
    // From the lowest to the highest: each given limit lies above the given one before it.
    const std::pair<const char *, std::optional<double> *> order[] = {
        {"alarm_low", &l.AlarmLow},
        {"warn_low", &l.WarnLow},
        {"warn_high", &l.WarnHigh},
        {"alarm_high", &l.AlarmHigh},
    };
    const char *below = nullptr;
    double belowValue = 0.0;
    for (const auto &[key, slot] : order) {
        const Json *x = Find(v, key);
        if (!x)
            continue;
        const double value = AnyNumber(*x, Key(path, key));
        if (below && !(value > belowValue)) {
            TSetupError e;
            e.Code = TSetupErrorCode::LimitOrder;
            e.Path = Key(path, key);
            e.Other = below;
            e.Above = true;
            Refuse(std::move(e));
        }
        *slot = value;
        below = key;
        belowValue = value;
    }
    if (const Json *h = Find(v, "hysteresis"))
        l.Hysteresis = NumberIn(*h, Key(path, "hysteresis"), kAtLeastZero);
}

// Keys are handled in a fixed order, not the file's. The scale comes before the unit because the
// allowed unit depends on the kind: linear keeps any unit, and the other kinds accept only their
// fixed unit from ChannelUnit. Only channel is required; absent keys keep TChannel's defaults.
TChannel ReadChannel(const Json &v, const std::string &path) {
    Object(v, path);
    Keys(v, path, {"channel", "name", "range", "unit", "tare_mV", "scale", "limits", "enabled"});
    TChannel c;
    c.Channel = Integer(Need(v, path, "channel"), Key(path, "channel"), 1, kChannelCount);
    if (const Json *x = Find(v, "name"))
        c.Name = String(*x, Key(path, "name"));
    if (const Json *x = Find(v, "range")) {
        const std::string p = Key(path, "range");
        const auto code = RangeCodeFromText(String(*x, p));
        if (!code)
            NotOneOf(p, RangeWords());
        c.RangeCode = *code;
    }
    if (const Json *x = Find(v, "tare_mV"))
        c.TareMv = AnyNumber(*x, Key(path, "tare_mV"));
    if (const Json *x = Find(v, "scale"))
        ReadScale(*x, Key(path, "scale"), c);
    if (const Json *x = Find(v, "unit")) {
        const std::string p = Key(path, "unit");
        const std::string unit = String(*x, p);
        if (c.Scaling.Kind == TScaleKind::Linear) {
            c.Unit = unit;
        } else if (unit != ChannelUnit(c)) {
            // The other kinds have their unit fixed; another one would be a lie on screen.
            TSetupError e;
            e.Code = TSetupErrorCode::FixedUnit;
            e.Path = p;
            e.Allowed = {ChannelUnit(c)};
            Refuse(std::move(e));
        }
    }
    if (const Json *x = Find(v, "limits"))
        ReadLimits(*x, Key(path, "limits"), c.Limits);
    if (const Json *x = Find(v, "enabled"))
        c.Enabled = Boolean(*x, Key(path, "enabled"));
    return c;
}

TModule ReadModule(const Json &v, const std::string &path) {
    Object(v, path);
    Keys(v, path, {"crate", "slot", "reference_v", "channels"});
    TModule m;
    const std::string cratePath = Key(path, "crate");
    m.Crate = String(Need(v, path, "crate"), cratePath);
    // The serial must be non-empty and at most kMaxCrateLength characters, counted as bytes of the
    // UTF-8 text.
    if (m.Crate.empty() || m.Crate.size() > kMaxCrateLength)
        Refuse(TSetupErrorCode::BadCrate, cratePath);
    m.Slot = Integer(Need(v, path, "slot"), Key(path, "slot"), 1, kMaxSlot);
    if (const Json *x = Find(v, "reference_v")) {
        const std::string p = Key(path, "reference_v");
        const double r = AnyNumber(*x, p);
        // Only 2.5 and 5.0 exactly are accepted; a JSON 5 reads as 5.0 and passes.
        if (r != 2.5 && r != 5.0)
            NotOneOf(p, {"2.5", "5.0"});
        m.ReferenceV = r;
    }
    const std::string channelsPath = Key(path, "channels");
    const Json &channels = Array(Need(v, path, "channels"), channelsPath);
    // Maps each channel number to the path of its first appearance. A repeat is reported on the
    // later item's channel key and names the earlier path, e.g. modules[0].channels[3].channel
    // against modules[0].channels[1].
    std::map<int, std::string> seen;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::string p = Item(channelsPath, i);
        TChannel c = ReadChannel(channels[i], p);
        const auto [it, fresh] = seen.emplace(c.Channel, p);
        if (!fresh)
            Related(TSetupErrorCode::DuplicateChannel, Key(p, "channel"), it->second);
        m.Channels.push_back(std::move(c));
    }
    return m;
}

TSetup ReadSetup(const Json &root) {
    if (!root.is_object() || !root.contains("kova8_setup"))
        Refuse(TSetupErrorCode::NotSetup, "");
    const Json &version = root["kova8_setup"];
    if (!version.is_number_integer() || version.get<std::int64_t>() != kSetupVersion) {
        TSetupError e;
        e.Code = TSetupErrorCode::UnknownVersion;
        e.Path = "kova8_setup";
        // The value's JSON text, e.g. 2 or "1" with its quotes.
        e.Detail = version.dump();
        Refuse(std::move(e));
    }
    Keys(root, "", {"kova8_setup", "server", "block_seconds", "modules"});
    TSetup s;
    if (const Json *x = Find(root, "server")) {
        s.Server = String(*x, "server");
        if (!ServerValid(s.Server))
            Refuse(TSetupErrorCode::BadServer, "server");
    }
    if (const Json *x = Find(root, "block_seconds"))
        s.BlockSeconds = NumberIn(*x, "block_seconds", TBounds{0.0, kMaxBlockSeconds, false, true});
    const Json &modules = Array(Need(root, "", "modules"), "modules");
    // Crate and slot together identify a module; a repeated pair is reported on the later module,
    // naming the earlier one's path.
    std::map<std::pair<std::string, int>, std::string> seen;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const std::string p = Item("modules", i);
        TModule m = ReadModule(modules[i], p);
        const auto [it, fresh] = seen.emplace(std::make_pair(m.Crate, m.Slot), p);
        if (!fresh)
            Related(TSetupErrorCode::DuplicateModule, p, it->second);
        s.Modules.push_back(std::move(m));
    }
    return s;
}

// Writes a linear scale as its points when it has them, and as factor and offset otherwise. The
// lead and gauge resistances are written only when a gauge resistance is set, since the reader
// accepts them only as a pair.
Json ScaleJson(const TChannel &c) {
    const TScaling &s = c.Scaling;
    Json j;
    j["kind"] = std::string(ScaleKindName(s.Kind));
    switch (s.Kind) {
    case TScaleKind::None:
    case TScaleKind::Bridge:
        break;
    case TScaleKind::Linear:
        if (c.LinearPoints) {
            Json points = Json::array();
            for (const TLinearPoint &p : *c.LinearPoints)
                points.push_back(Json::array({p.Mv, p.Value}));
            j["points"] = points;
        } else {
            j["factor"] = s.Factor;
            j["offset"] = s.Offset;
        }
        break;
    case TScaleKind::Strain:
        j["bridge"] = std::string(BridgeConfigName(s.Bridge));
        j["gauge_factor"] = s.GaugeFactor;
        j["poisson"] = s.Poisson;
        if (s.GaugeOhm > 0.0) {
            j["lead_ohm"] = s.LeadOhm;
            j["gauge_ohm"] = s.GaugeOhm;
        }
        break;
    }
    return j;
}

// Writes only the limits that are set, but always writes hysteresis. The reader looks keys up by
// name, so the key order here need not follow its walk.
Json LimitsJson(const TLimitSettings &l) {
    Json j = Json::object();
    const std::pair<const char *, const std::optional<double> *> keys[] = {
        {"warn_low", &l.WarnLow},
        {"warn_high", &l.WarnHigh},
        {"alarm_low", &l.AlarmLow},
        {"alarm_high", &l.AlarmHigh},
    };
    for (const auto &[key, value] : keys)
        if (*value)
            j[key] = **value;
    j["hysteresis"] = l.Hysteresis;
    return j;
}

// Leaves out what the reader would default: no scale for kind None, no limits when none is set and
// hysteresis is zero, and enabled only when false. The unit goes in only for a linear scale,
// because the other kinds fix theirs.
Json ChannelJson(const TChannel &c) {
    Json j;
    j["channel"] = c.Channel;
    j["name"] = c.Name;
    j["range"] = RangeText(c.RangeCode);
    if (c.Scaling.Kind == TScaleKind::Linear && !c.Unit.empty())
        j["unit"] = c.Unit;
    j["tare_mV"] = c.TareMv;
    if (c.Scaling.Kind != TScaleKind::None)
        j["scale"] = ScaleJson(c);
    if (c.Limits.Any() || c.Limits.Hysteresis != 0.0)
        j["limits"] = LimitsJson(c.Limits);
    if (!c.Enabled)
        j["enabled"] = false;
    return j;
}

// Keys go in the order the model lists them, and ordered_json keeps that order in the output.
Json SetupObject(const TSetup &s) {
    Json j;
    j["kova8_setup"] = kSetupVersion;
    j["server"] = s.Server;
    j["block_seconds"] = s.BlockSeconds;
    Json modules = Json::array();
    for (const TModule &m : s.Modules) {
        Json mj;
        mj["crate"] = m.Crate;
        mj["slot"] = m.Slot;
        mj["reference_v"] = m.ReferenceV;
        Json channels = Json::array();
        for (const TChannel &c : m.Channels)
            channels.push_back(ChannelJson(c));
        mj["channels"] = channels;
        modules.push_back(mj);
    }
    j["modules"] = modules;
    return j;
}

// Comma-separated, e.g. "none, linear, bridge, strain".
std::string Join(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : ", ") + w;
    return text;
}

// The noun phrase that follows "must be", in English or in Russian.
std::string TypeWords(TExpected t, bool russian) {
    switch (t) {
    case TExpected::Object:
        return russian ? "объектом" : "an object";
    case TExpected::Array:
        return russian ? "массивом" : "an array";
    case TExpected::String:
        return russian ? "строкой" : "a string";
    case TExpected::Number:
        return russian ? "числом" : "a number";
    case TExpected::Integer:
        return russian ? "целым числом" : "a whole number";
    case TExpected::Boolean:
        return russian ? "true или false" : "true or false";
    case TExpected::TwoPoints:
        return russian ? "двумя точками [[мВ, значение], [мВ, значение]]"
                       : "two points [[mV, value], [mV, value]]";
    }
    return {};
}

// When both ends are present and inclusive, the text takes the "from … to" form. Otherwise each
// present end is phrased on its own, e.g. block_seconds gives "must be a number above 0 and at
// most 3600".
std::string BoundsWords(const TSetupError &e, bool ru) {
    std::string text = ru ? "должно быть " : "must be ";
    text += TypeWords(e.Integer ? TExpected::Integer : TExpected::Number, ru);
    if (e.Low && e.High && e.LowInclusive && e.HighInclusive)
        return text + (ru ? " от " : " from ") + Number(*e.Low) + (ru ? " до " : " to ") +
               Number(*e.High);
    std::vector<std::string> parts;
    if (e.Low)
        parts.push_back(
            (e.LowInclusive ? (ru ? "не меньше " : "at least ") : (ru ? "больше " : "above ")) +
            Number(*e.Low));
    if (e.High)
        parts.push_back(
            (e.HighInclusive ? (ru ? "не больше " : "at most ") : (ru ? "меньше " : "below ")) +
            Number(*e.High));
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? " " : (ru ? " и " : " and ")) + parts[i];
    return text;
}

// One message per error code; the trailing empty string is reached only for a code the switch does
// not list.
std::string Words(const TSetupError &e, bool ru) {
    using C = TSetupErrorCode;
    switch (e.Code) {
    case C::CannotRead:
        return (ru ? "не могу прочитать " : "cannot read ") + e.Other + ": " + e.Detail;
    case C::CannotWrite:
        return (ru ? "не могу записать " : "cannot write ") + e.Other + ": " + e.Detail;
    case C::NotJson:
        return (ru ? "не JSON: " : "not JSON: ") + e.Detail;
    case C::NotSetup:
        return ru ? "не файл измерения: нужен объект JSON с \"kova8_setup\": 1"
                  : "not a measurement setup: a JSON object with \"kova8_setup\": 1 is needed";
    case C::UnknownVersion:
        return ru ? "версия " + e.Detail + " неизвестна; эта программа читает версию 1"
                  : "version " + e.Detail + " is not known; this program reads version 1";
    case C::UnknownKey:
        return (ru ? "неизвестный ключ; здесь допустимы: " : "unknown key; allowed here: ") +
               Join(e.Allowed);
    case C::MissingKey:
        // Other names an alternative key that would also satisfy the requirement.
        if (!e.Other.empty())
            return ru ? "не задан; задайте его или " + e.Other : "missing; give it or " + e.Other;
        return ru ? "не задан" : "missing";
    case C::WrongType:
        return (ru ? "должно быть " : "must be ") + TypeWords(e.Expected, ru);
    case C::OutOfRange:
        return BoundsWords(e, ru);
    case C::NotOneOf:
        return (ru ? "должно быть одним из: " : "must be one of: ") + Join(e.Allowed);
    case C::NotZero:
        return ru ? "должно быть числом, не равным 0" : "must be a number other than 0";
    case C::BadServer:
        return ru ? "должно быть АДРЕС:ПОРТ с портом от 1 до 65535, например 127.0.0.1:11111"
                  : "must be HOST:PORT with a port from 1 to 65535, e.g. 127.0.0.1:11111";
    case C::BadCrate:
        return ru ? "должно быть серийным номером крейта, от 1 до 15 знаков"
                  : "must be the crate's serial number, 1 to 15 characters";
    case C::SamePoints:
        return ru ? "у двух точек должны быть разные мВ" : "the two points must differ in mV";
    case C::Excludes:
        return (ru ? "нельзя задавать вместе с " : "cannot be given with ") + e.Other;
    case C::Requires:
        return (ru ? "нужен также " : "needs ") + e.Other + (ru ? "" : " as well");
    case C::LeadOnFullBridge:
        return ru ? "поправка на провода есть только у четвертьмоста и полумостов"
                  : "the lead correction is for quarter and half bridges only";
    case C::FixedUnit:
        return ru ? "должно быть \"" + Join(e.Allowed) + "\" для этого пересчёта или не задано"
                  : "must be \"" + Join(e.Allowed) + "\" for this scale, or left out";
    case C::LimitOrder:
        return (ru ? (e.Above ? "должно быть больше " : "должно быть меньше ")
                   : (e.Above ? "must be above " : "must be below ")) +
               e.Other;
    case C::DuplicateModule:
        return (ru ? "тот же крейт и слот, что в " : "the same crate and slot as ") + e.Other;
    case C::DuplicateChannel:
        return (ru ? "тот же канал, что в " : "the same channel as ") + e.Other;
    }
    return {};
}

} // namespace

// Adds the path in front when there is one, e.g. "modules[0].slot: …". NotSetup and the file
// errors have an empty path and stand alone.
std::string SetupErrorText(const TSetupError &e, TSetupLanguage language) {
    const std::string words = Words(e, language == TSetupLanguage::Russian);
    return e.Path.empty() ? words : e.Path + ": " + words;
}

// Two stages with separate catches: syntax faults from the parser become NotJson with the parser's
// message, and model faults arrive as TRefused. error is written only on failure.
std::optional<TSetup> ParseSetup(std::string_view text, TSetupError &error) {
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error &ex) {
        error = TSetupError{};
        error.Code = TSetupErrorCode::NotJson;
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 2, ...": keep from "parse error".
        if (const auto at = what.find("] "); at != std::string::npos)
            what.erase(0, at + 2);
        error.Detail = what;
        return std::nullopt;
    }
    try {
        return ReadSetup(root);
    } catch (const TRefused &r) {
        error = r.Error;
        return std::nullopt;
    }
}

// Reads the whole file in binary, so the parser gets the bytes unchanged. On failure the path goes
// into Other and the text for errno into Detail, which leaves Path empty.
std::optional<TSetup> LoadSetup(const std::string &path, TSetupError &error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        const int err = errno;
        error = TSetupError{};
        error.Code = TSetupErrorCode::CannotRead;
        error.Other = path;
        error.Detail = std::strerror(err);
        return std::nullopt;
    }
    return ParseSetup(text.str(), error);
}

// ValidateSetup parses the compact form. The pretty form indents by two and then folds each point
// onto one line. ensure_ascii false keeps text such as "±" as raw UTF-8.
std::string SetupJson(const TSetup &s, bool pretty) {
    const Json j = SetupObject(s);
    if (!pretty)
        return j.dump(-1, ' ', false);
    // A point [mV, value] on one line, as people write it. Only points are
    // arrays of two numbers, and a string in the text holds no raw line break.
    static const std::regex point(R"(\[\n\s*(-?[0-9][^,\n]*),\n\s*(-?[0-9][^\n]*)\n\s*\])");
    return std::regex_replace(j.dump(2, ' ', false), point, "[$1, $2]") + '\n';
}

// Writes to the path plus ".part" and renames that over the target only after the stream has
// closed without error. A failure while writing therefore leaves any file already at path as it
// was and removes the partial file.
bool SaveSetup(const TSetup &s, const std::string &path, TSetupError &error) {
    const std::string temporary = path + ".part";
    const std::string text = SetupJson(s, true);
    // Resets error before filling it, and ignores any failure to remove the temporary file, so the
    // reported reason stays the first one.
    auto fail = [&](const std::string &reason) {
        error = TSetupError{};
        error.Code = TSetupErrorCode::CannotWrite;
        error.Other = path;
        error.Detail = reason;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    };
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail(std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a write error that shows only at flush time is still
        // caught by the check after it.
        out.close();
        if (!out)
            return fail(std::strerror(errno));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec)
        return fail(ec.message());
    return true;
}

// Checks a model built in code against the reader's rules by printing it and parsing it back. E.g.
// a module with slot 0 comes back as OutOfRange at modules[0].slot.
std::optional<TSetupError> ValidateSetup(const TSetup &s) {
    TSetupError error;
    if (ParseSetup(SetupJson(s, false), error))
        return std::nullopt;
    return error;
}

} // namespace setup
