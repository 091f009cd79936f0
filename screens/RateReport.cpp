/*
 * One request for the dialog, kept for the whole run and shared by its callers.
 */
#include "screens/RateReport.h"

RateReportRequest& RateReport() {
    static RateReportRequest request;
    return request;
}
