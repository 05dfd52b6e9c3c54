#include "service/reports/report_handler.h"

#include "utility/log/run_log.h"

void AsyncReportHandler::handleReport(const EnvelopeView& envelope, const QueuedMessage&) {
    const std::string body(envelope.body);
    logLine("异步消息：类型=%d，内容=%s\n", envelope.kind, body.c_str());
    if (envelope.kind == kConnectionCheck) globalIds_.registerGlobalId(body);
    logMessageClosingLine();
}
