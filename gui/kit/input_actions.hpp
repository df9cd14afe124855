// The editing actions of the kit's inputs, bound in the key context "TextInput".
#pragma once

#include "gui/input/action.hpp"

namespace gui::kit {

// The structs here carry no fields. The input's box registers the entries of input_commands(), and
// its handler ignores the action value it is handed, so the type alone picks the edit. A field
// added to one of these would not reach the editing code by that path.
struct MoveLeft : Action<MoveLeft> {
    // Written out by hand as namespace and struct name: renaming the struct leaves the string as
    // it was, so the two have to be changed together. The literal has static storage, so the view
    // stays valid for the whole run.
    static constexpr std::string_view NAME = "gui::kit::MoveLeft";
};
struct MoveRight : Action<MoveRight> {
    static constexpr std::string_view NAME = "gui::kit::MoveRight";
};
// The layout's side of a vertical move is InputLayout::offset_above, which steps by wrapped row,
// not by line feed, and gives nothing from the topmost row.
struct MoveUp : Action<MoveUp> {
    static constexpr std::string_view NAME = "gui::kit::MoveUp";
};
struct MoveDown : Action<MoveDown> {
    static constexpr std::string_view NAME = "gui::kit::MoveDown";
};
// Selecting is a type of its own beside moving, not a flag on the move, since no data of the
// action reaches the function that runs.
struct SelectLeft : Action<SelectLeft> {
    static constexpr std::string_view NAME = "gui::kit::SelectLeft";
};
struct SelectRight : Action<SelectRight> {
    static constexpr std::string_view NAME = "gui::kit::SelectRight";
};
struct SelectUp : Action<SelectUp> {
    static constexpr std::string_view NAME = "gui::kit::SelectUp";
};
struct SelectDown : Action<SelectDown> {
    static constexpr std::string_view NAME = "gui::kit::SelectDown";
};
struct MoveWordLeft : Action<MoveWordLeft> {
    static constexpr std::string_view NAME = "gui::kit::MoveWordLeft";
};
struct MoveWordRight : Action<MoveWordRight> {
    static constexpr std::string_view NAME = "gui::kit::MoveWordRight";
};
struct SelectWordLeft : Action<SelectWordLeft> {
    static constexpr std::string_view NAME = "gui::kit::SelectWordLeft";
};
struct SelectWordRight : Action<SelectWordRight> {
    static constexpr std::string_view NAME = "gui::kit::SelectWordRight";
};
struct MoveToLineStart : Action<MoveToLineStart> {
    static constexpr std::string_view NAME = "gui::kit::MoveToLineStart";
};
struct MoveToLineEnd : Action<MoveToLineEnd> {
    static constexpr std::string_view NAME = "gui::kit::MoveToLineEnd";
};
struct SelectToLineStart : Action<SelectToLineStart> {
    static constexpr std::string_view NAME = "gui::kit::SelectToLineStart";
};
struct SelectToLineEnd : Action<SelectToLineEnd> {
    static constexpr std::string_view NAME = "gui::kit::SelectToLineEnd";
};
struct MoveToStart : Action<MoveToStart> {
    static constexpr std::string_view NAME = "gui::kit::MoveToStart";
};
struct MoveToEnd : Action<MoveToEnd> {
    static constexpr std::string_view NAME = "gui::kit::MoveToEnd";
};
struct SelectToStart : Action<SelectToStart> {
    static constexpr std::string_view NAME = "gui::kit::SelectToStart";
};
struct SelectToEnd : Action<SelectToEnd> {
    static constexpr std::string_view NAME = "gui::kit::SelectToEnd";
};
struct Backspace : Action<Backspace> {
    static constexpr std::string_view NAME = "gui::kit::Backspace";
};
struct Delete : Action<Delete> {
    static constexpr std::string_view NAME = "gui::kit::Delete";
};
struct DeleteWordLeft : Action<DeleteWordLeft> {
    static constexpr std::string_view NAME = "gui::kit::DeleteWordLeft";
};
struct DeleteWordRight : Action<DeleteWordRight> {
    static constexpr std::string_view NAME = "gui::kit::DeleteWordRight";
};
struct SelectAll : Action<SelectAll> {
    static constexpr std::string_view NAME = "gui::kit::SelectAll";
};
struct Copy : Action<Copy> {
    static constexpr std::string_view NAME = "gui::kit::Copy";
};
struct Cut : Action<Cut> {
    static constexpr std::string_view NAME = "gui::kit::Cut";
};
struct Paste : Action<Paste> {
    static constexpr std::string_view NAME = "gui::kit::Paste";
};
struct Undo : Action<Undo> {
    static constexpr std::string_view NAME = "gui::kit::Undo";
};
struct Redo : Action<Redo> {
    static constexpr std::string_view NAME = "gui::kit::Redo";
};
// Holds no modifiers, though the PressEnter event reports Ctrl and Shift, so its handler has to
// learn them from somewhere other than the action.
struct Enter : Action<Enter> {
    static constexpr std::string_view NAME = "gui::kit::Enter";
};

} // namespace gui::kit
