#pragma once

#include <string>

// The endpoint check's feedback as the dialog shows it. "<br>" is dropped and "</br>" and "<br/>"
// break lines (CR LF). The message's first line, ending in ".", is the title and the rest its
// detail (a one-line message is all detail, with no title); the details text is m1, then, when
// there is detail, a blank line, the rule, a blank line and the detail.
class FeedbackText {
public:
    FeedbackText(std::string message, std::string m1, const std::string& rule);

    const std::string& title() const { return heading; }
    const std::string& details() const { return body; }

private:
    std::string heading;
    std::string body;
};
