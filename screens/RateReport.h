// What the details hand to the rate and report dialog when they open it.
#pragma once

#include <string>

enum class DialogKind { Rate, Report };

struct RateReportRequest {
    DialogKind kind = DialogKind::Rate;
    std::string reportText;  // the report's free text
};
