/*
 * Writes the certificate bundle files for a wizard page and moves on to the result page. A
 * caller-owned bool turns away a second call while the first is still running. BusyScope sets the
 * flag on entry and clears it in its destructor, so the error return, the success path and any
 * exception all release it.
 */
#include "ui/CertBundleWindow.h"

#include "cert/CertManager.h"
#include "store/CertBundle.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/WindowStack.h"

namespace {

// Step passed to the help error box, which builds its help page link from step and code.
constexpr int kStep = 5;

// Clears the owner's busy flag on every way out of a run.
class BusyScope
{
public:
    explicit BusyScope(bool& flag)
        : flag(flag)
    {
        flag = true;
    }
    ~BusyScope() { flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag;
};

} // namespace

void writeCertBundle(OrvelBaseWindow* owner, const QString& certText, bool& busy)
{
    // A call arriving while busy is set, for example from the error box's nested loop, does
    // nothing.
    if (busy) {
        return;
    }
    BusyScope scope(busy);

    QString archivePath;
    const int code = writeCertBundleFiles(certText, archivePath);
    if (code != 0) {
        owner->showHelpError(kStep, code);
        return;
    }
    owner->reportEvent(5);

    auto* result = new OrvelDialogImportCertResult(nullptr);
    result->setCertPath(CertManager::instance()->certDir);
    WindowStack::instance()->push(result);
}
