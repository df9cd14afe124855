// Roles: short named instructions for a coding agent, kept in a small library and put on the canvas
// as role notes ("Role: Reviewer" and the text below it) connected to an agent's card.
#pragma once

#include "orvilan_canvas_core/scene.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvilan_canvas_core::roles {

using scene::NodeId;
using scene::Scene;

inline constexpr size_t MAX_NAME = 40;
inline constexpr size_t MAX_TEXT = 3953;
inline constexpr size_t MAX_ROLES = 24;

/// A cleaned name, or none when nothing printable is left.
std::optional<std::string> named(std::string_view text);

struct Role {
    std::string name;
    std::string text;

    /// The only way to make a role, so every role obeys the cleaning rules.
    static std::optional<Role> create(std::string_view name, std::string_view text);
    /// "Role: {name}", then a line feed and the text when there is one.
    std::string note_text() const;
    bool operator==(const Role&) const = default;
};

/// The role a role note spells; none for any other note.
std::optional<Role> of_note(std::string_view note);
/// The role to keep from any note: a role note's role, else the first line as the name.
std::optional<Role> from_note(std::string_view note);

struct CardRole {
    NodeId note;
    NodeId connector;
    Role role;
    bool operator==(const CardRole&) const = default;
};

/// The role notes connected to a card, in the order of its links.
std::vector<CardRole> roles_of(const Scene& scene, NodeId card);
/// Each role as its name, and its text below when it has one.
std::vector<std::string> brief_lines(const std::vector<Role>& roles);
/// What is typed at an agent's prompt to give it the roles.
std::string brief(const std::vector<Role>& roles);

struct Library {
    std::vector<Role> roles;

    enum class Kept : uint8_t { Replaced, Added, Full };

    static Library starter();
    /// None for unreadable JSON; roles without a valid name, repeated names and those past 24 are skipped.
    static std::optional<Library> parse(std::string_view json);
    std::string to_json() const;
    /// By name, without regard to case.
    std::optional<size_t> find(std::string_view name) const;
    Kept keep(Role role);
    std::optional<Role> remove(size_t index);
    bool operator==(const Library&) const = default;
};

} // namespace orvilan_canvas_core::roles
