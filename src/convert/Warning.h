// What the user is told about an input that was taken all the same: damage in
// it (a picture or video that ends early, data that could not be decoded), or
// a note on how it was taken (frames left out by a limit). A strict run fails
// an input for damage; a note never fails it.
#pragma once

#include <string>
#include <vector>

namespace vt {

enum class WarningKind { kDamage, kNote };

struct Warning {
    WarningKind kind = WarningKind::kDamage;
    std::string text;

    bool operator==(const Warning&) const = default;
};

using Warnings = std::vector<Warning>;

inline Warning Damage(std::string text) {
    return {WarningKind::kDamage, std::move(text)};
}
inline Warning Note(std::string text) {
    return {WarningKind::kNote, std::move(text)};
}

// Whether any of the warnings tells of damage.
inline bool HasDamage(const Warnings& warnings) {
    for (const Warning& w : warnings) {
        if (w.kind == WarningKind::kDamage) return true;
    }
    return false;
}

// The texts of the damage among the warnings, joined by "; ": why a strict
// run fails the input. Empty when there is none.
inline std::string DamageText(const Warnings& warnings) {
    std::string text;
    for (const Warning& w : warnings) {
        if (w.kind != WarningKind::kDamage) continue;
        if (!text.empty()) text += "; ";
        text += w.text;
    }
    return text;
}

}  // namespace vt
