/*
 * Splits marked-up feedback into a title and a details text while constructing; the accessors only
 * hand out the results. Break tags are converted before leading breaks are dropped, so the first
 * CR LF left ends a real first line.
 */
#include "app/dialogs/login/FeedbackText.h"

#include "base/text/StringUtilities.h"

namespace {

constexpr char kFeedbackLineBreak[] = "\r\n";

void feedbackBreakLines(std::string& text) {
    replaceAll("<br>", text, "");
    replaceAll("</br>", text, kFeedbackLineBreak);
    replaceAll("<br/>", text, kFeedbackLineBreak);
}

void dropLeadingLineBreaks(std::string& text) {
    // When text holds nothing but breaks the search gives npos, and the erase then empties it.
    text.erase(0, text.find_first_not_of(kFeedbackLineBreak));
}

} // namespace

FeedbackText::FeedbackText(std::string message, std::string m1, const std::string& rule) {
    feedbackBreakLines(message);
    feedbackBreakLines(m1);
    dropLeadingLineBreaks(message);
    dropLeadingLineBreaks(m1);
    std::string detail;
    const size_t end = message.find(kFeedbackLineBreak);
    if (end == std::string::npos) {
        detail = message;
    } else {
        heading = message.substr(0, end);
        if (heading.empty() || heading.back() != '.')
            heading += '.';
        // The 2 skips the CR LF itself: "Failed<br/>Update" gives the title "Failed." and the
        // detail "Update".
        detail = message.substr(end + 2);
        dropLeadingLineBreaks(detail);
    }
    body = m1;
    if (!detail.empty())
        body += std::string(kFeedbackLineBreak) + kFeedbackLineBreak + rule + kFeedbackLineBreak +
                kFeedbackLineBreak + detail;
}
