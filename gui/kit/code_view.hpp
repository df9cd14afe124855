// A read-only code view: colour spans, no wrapping, sideways scrolling, optional line numbers.
#pragma once

#include "gui/element/div.hpp"

#include <optional>
#include <string>
#include <vector>

namespace gui::kit {

class CodeView {
public:
    CodeView(ElementId id, SharedString text, std::string language, std::source_location location);
    Element* into_element() const;
    /// Colours given by the caller; without them the registered highlighter colours the text.
    CodeView& spans(std::vector<HighlightRun> spans);
    CodeView& line_numbers(bool shown);
    /// Taller code scrolls inside this height.
    CodeView& max_h(Pixels height);

private:
    struct Options {
        ElementId id;
        SharedString text;
        std::string language;
        std::optional<std::vector<HighlightRun>> spans;
        bool line_numbers = false;
        std::optional<float> max_height;
        std::source_location location;
    };
    std::shared_ptr<Options> m_options;
    Element* m_element;
};
CodeView code_view(ElementId id, SharedString text, std::string language,
    std::source_location location = std::source_location::current());

} // namespace gui::kit
