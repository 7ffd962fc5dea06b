/*
 * Settings page for building and removing the user's face model while camera video and two
 * confidence gauges are shown. startFaceDetection creates the detection and verification logic
 * objects, which post WM_FACE_* messages to this window, and a graph manager that drives the
 * camera. MSWWindowProc turns those messages into gauge updates and, for a capture, into the
 * build. An enrollment runs in this order: onEnrollButton checks the password and asks for a
 * capture, then either WM_FACE_CAPTURED starts EnrollmentThread or the timer or Cancel gives up.
 * onEnrollmentDone or endEnrollment then restores the controls and restarts detection.
 * waitingForCapture is the state the button, the timer and the capture message share.
 */
#include "app/gui/EnrollmentPanel.h"

#include <algorithm>
#include <climits>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "app/capture/CaptureListeners.h"
#include "app/capture/FaceVerificatorGraphManager.h"
#include "app/capture/Notifications.h"
#include "app/core/ConfigurationUpgrade.h"
#include "app/core/EnrollmentThread.h"
#include "app/core/LogonVerdict.h"
#include "app/core/ProductConstants.h"
#include "app/core/SessionGuardCore.h"
#include "app/gui/CustomControls.h"
#include "app/gui/SettingsDialog.h"
#include "app/gui/TrayIcon.h"
#include "app/gui/WindowBridge.h"
#include "platform/kernel.h"
#include "src/Logger.h"
#include "verification/SampleFiles.h"
#include "verification/UserInfo.h"

wxIMPLEMENT_DYNAMIC_CLASS(EnrollmentPanel, SettingsPanel);

// Buttons and the capture timer come through this table; the face messages arrive through
// attachMessageQueue in startFaceDetection.
wxBEGIN_EVENT_TABLE(EnrollmentPanel, SettingsPanel)
    EVT_BUTTON(EnrollmentPanel::ID_ENROLL, EnrollmentPanel::onEnrollButton)
    EVT_BUTTON(EnrollmentPanel::ID_DELETE, EnrollmentPanel::onDeleteButton)
    EVT_TIMER(EnrollmentPanel::ID_CAPTURE_TIMER, EnrollmentPanel::onCaptureTimeout)
wxEND_EVENT_TABLE()

namespace {
const wxString kCreateTitle = "Enter your password to create your face model";
const wxString kUpdateTitle = "Enter your password to update your face model";
// Used as both the title and the balloon when a build does not happen.
const wxString kNotBuilt = "The model could not be built, any previous model is kept";
// Every label of the two buttons.
const wxString kEnrollLabel = "Enroll model";
// buttonWidth measures every label below, so a new label must be added to its list.
const wxString kUpdateLabel = "Update model";
const wxString kCancelLabel = "Cancel";
const wxString kDeleteLabel = "Delete model";
}  // namespace

// The timer carries ID_CAPTURE_TIMER so that its event reaches onCaptureTimeout.
EnrollmentPanel::EnrollmentPanel(SettingsDialog* owner) : SettingsPanel(owner), captureTimer(this, ID_CAPTURE_TIMER) {
    SessionGuardCore& core = host().core();
    const Configuration& config = core.config;
    log("Creating the 'Enrollment' panel...");
    LogIndent indent(logger());
    setAlignment(1);

    // ready enables Delete, and update picks the enroll button's label.
    const bool ready = core.isReadyToAuthenticate();
    const bool update = core.canUpdateModel();
    // The configured format size, used until the graph reports the camera's real size.
    const int W = static_cast<int>(config.getFormatWidth()), H = static_cast<int>(config.getFormatHeight());

    // A model file that is missing or cannot be read is said in the title, which is sized for it here.
    const std::string models = enrollmentPageTitle(core.faceFilesCheck());
    // A text about model files takes precedence over the create or update prompt.
    // wxST_NO_AUTORESIZE keeps the width that onResize sets.
    title = new wxStaticText(innerPanel, wxID_ANY,
                             !models.empty() ? wxString::FromUTF8(models) : update ? kUpdateTitle : kCreateTitle,
                             wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    wxFont bold = title->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPointSize(bold.GetPointSize() + 1);
    title->SetFont(bold);

    videoWindow = new VideoWindow(innerPanel, wxDefaultPosition, wxSize(W, H), wxBORDER_SIMPLE);
    videoWindow->SetBackgroundColour(*wxBLACK);
    videoWindow->SetMinSize(wxSize(W, H));

    detectionCaption = new VerticalStaticText(innerPanel, wxID_ANY, "Face detection confidence");
    detectionGauge = new CustomGauge(innerPanel, wxID_ANY, gaugeThousandths(config.maxDetectionConfidence), 0, -1, wxDefaultPosition,
                                     wxSize(20, H), 1, true, wxDefaultValidator, "gauge");
    detectionGauge->SetForegroundColour(*wxRED);
    detectionGauge->setBorderColour(*wxBLACK);
    detectionGauge->SetToolTip("Detection level (Green = Very good, Yellow = Good, Red = Bad)");

    verificationCaption = new VerticalStaticText(innerPanel, wxID_ANY, "Face authentication confidence");
    verificationGauge = new CustomGauge(innerPanel, wxID_ANY, gaugeThousandths(config.maxVerificationConfidence), -500,
                                        gaugeThousandths(config.badVerificationConfidence), wxDefaultPosition, wxSize(20, H), 1, true,
                                        wxDefaultValidator, "gauge");
    verificationGauge->SetForegroundColour(*wxRED);
    verificationGauge->setBorderColour(*wxBLACK);
    verificationGauge->SetToolTip("Verification level (Green, Yellow = Authentified, Red = Not authentified)");

    enrollButton = new wxButton(innerPanel, ID_ENROLL, update ? kUpdateLabel : kEnrollLabel);
    deleteButton = new wxButton(innerPanel, ID_DELETE, kDeleteLabel);
    // Delete starts enabled only when a model can already authenticate.
    deleteButton->Enable(ready);
    passwordLabel = new wxStaticText(innerPanel, wxID_ANY, "Your Windows password: ");
    passwordField = new wxTextCtrl(innerPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                   wxBORDER_SIMPLE | wxTE_PASSWORD | wxTE_PROCESS_ENTER);

    // onResize lays out innerPanel and sizes it; the page then takes that size as its page size,
    // its minimum and its size.
    onResize(GetSize());
    setPageSize(innerPanel->GetSize());
    SetMinSize(innerPanel->GetSize());
    SetSize(innerPanel->GetSize());
    passwordField->SetFocus();
}

EnrollmentPanel::~EnrollmentPanel() {
    captureTimer.Stop();
    stopFaceDetection();
}

// Uses the graph's size only when it reports both sides above zero; otherwise, or before any graph
// exists, the configured format size is used.
wxSize EnrollmentPanel::videoSize() {
    int32_t w = 0, h = 0;
    if (graphManager && graphManager->getVideoSize(w, h) && w > 0 && h > 0) return wxSize(w, h);
    const Configuration& config = host().core().config;
    return wxSize(static_cast<int>(config.getFormatWidth()), static_cast<int>(config.getFormatHeight()));
}

int EnrollmentPanel::buttonWidth() const {
    // One width for every label the two buttons take: the page was sized once, when the dialog
    // opened, and a wider label later ("Update model" for "Enroll model") would push the row past it.
    // The theme's room around a label; the smaller of the two, since a short label ("Cancel") gets
    // the toolkit's least button width instead.
    int padding = INT_MAX, text = 0;
    for (const wxButton* button : {enrollButton, deleteButton})
        padding = std::min(padding, button->GetBestSize().x - button->GetTextExtent(button->GetLabel()).x);
    for (const wxString& label : {kEnrollLabel, kUpdateLabel, kCancelLabel, kDeleteLabel})
        text = std::max(text, enrollButton->GetTextExtent(label).x);
    // Example: padding 20 and a widest label of 90 give 110, unless either button's best width is
    // larger.
    return std::max({padding + text, enrollButton->GetBestSize().x, deleteButton->GetBestSize().x});
}

void EnrollmentPanel::onResize(const wxSize&) {
    const wxSize video = videoSize();
    const int W = video.x, H = video.y;
    const int th = title->GetSize().y;
    const wxSize dc = detectionCaption->GetSize(), vc = verificationCaption->GetSize();
    const wxSize label = passwordLabel->GetSize();
    const int fh = passwordField->GetSize().y;
    const int BW = buttonWidth();
    const int bh = enrollButton->GetBestSize().y;

    // Wide enough for a usable password field beside the two buttons, whatever the theme's sizes.
    const int innerWidth = std::max(W + dc.x + vc.x + 70, label.x + 160 + 2 * BW + 20);
    title->SetSize(0, 30, innerWidth, th);
    // 30 px above the title and 30 px between the title and the video.
    const int y0 = th + 60;
    videoWindow->SetSize(0, y0, W, H);
    // Each caption sits to the right of the video with its bottom aligned to the video's bottom,
    // and each gauge just right of its caption.
    detectionCaption->Move(W + 10, y0 + H - dc.y);
    detectionGauge->SetSize(W + dc.x + 15, y0, 20, H);
    verificationCaption->Move(W + dc.x + 45, y0 + H - vc.y);
    verificationGauge->SetSize(W + dc.x + vc.x + 50, y0, 20, H);

    const int y1 = y0 + H + 20;
    passwordLabel->SetSize(0, y1, label.x, label.y);
    // Both buttons are right-aligned with a 10 px gap between them.
    const int enrollX = innerWidth - (2 * BW + 10);
    // Buttons and the field are centred on the label's row, whichever of them is taller.
    enrollButton->SetSize(enrollX, y1 - (bh - label.y) / 2, BW, bh);
    deleteButton->SetSize(enrollX + BW + 10, y1 - (bh - label.y) / 2, BW, bh);
    // The field fills the space from the label to 10 px short of the enroll button.
    passwordField->SetSize(label.x, y1 - (fh - label.y) / 2, enrollX - 10 - label.x, fh);
    // As tall as the title makes it: a title of three lines (the models that cannot serve) would
    // otherwise push the password row under the dialog's buttons.
    const int bottom = std::max({y1 + label.y, y1 - (bh - label.y) / 2 + bh, y1 - (fh - label.y) / 2 + fh});
    innerPanel->SetSize(innerWidth, bottom + 10);
    passwordField->SetFocus();
}

// Every page control is hidden and only the given text stays. An earlier failure text is
// destroyed, so at most one is shown.
void EnrollmentPanel::showFailure(wxWindow* text) {
    for (wxWindow* control : std::initializer_list<wxWindow*>{title, videoWindow, detectionCaption, detectionGauge,
                                                              verificationCaption, verificationGauge, enrollButton,
                                                              deleteButton, passwordLabel, passwordField})
        control->Hide();
    if (failureText) failureText->Destroy();
    failureText = text;
}

void EnrollmentPanel::startFaceDetection() {
    SessionGuardCore& core = host().core();
    const Configuration& config = core.config;
    log("Starting the face detection...");
    LogIndent indent(logger());
    // With no camera nothing is created, so detectionLogic stays null; onEnrollButton checks for
    // that.
    if (config.cameraName.empty()) {
        log("No webcam selected or found");
        return;
    }
    log("Creation of the detection logic...");
    // Both logic objects post to this window's handle; attachMessageQueue hands those messages to
    // MSWWindowProc.
    detectionLogic = new DetectionLogic(windowHandle(this), WM_FACE_DETECTION, WM_FACE_CAPTURED);
    log("Creation of the verification logic...");
    verificationLogic = new VerificationLogic(windowHandle(this), 0, WM_FACE_AUTHENTICATED, WM_FACE_NOT_AUTHENTICATED);
    attachMessageQueue(this, [this](UINT m, WPARAM w, LPARAM l) { return MSWWindowProc(m, w, l); });

    graphManager = new FaceVerificatorGraphManager(logger());
    // On failure, a read-only box covering innerPanel explains the problem and everything created
    // so far is released.
    if (!graphManager->initialize(config.cameraName, windowHandle(videoWindow), config.getFormatWidth(),
                                  config.getFormatHeight(), detectionLogic, verificationLogic)) {
        log("Failed to create the graph manager");
        const wxString text =
            wxString::Format("Failed to start the face detection using the camera '%s'!\n\nCheck that your camera "
                             "isn't already used by another program.\n\n",
                             wxString::FromUTF8(config.cameraName)) +
            wxString::Format("If it's not the case, please exit the application and send the file '%s' to us. "
                             "(Note: this file is located in '%s')",
                             kTrayLogFile, wxString::FromUTF8(core.workFolder()));
        wxTextCtrl* box = new wxTextCtrl(innerPanel, wxID_ANY, text, wxPoint(0, 0), innerPanel->GetSize(),
                                         wxTE_MULTILINE | wxTE_READONLY | wxBORDER_SIMPLE);
        box->SetBackgroundColour(GetBackgroundColour());
        showFailure(box);
        releaseGraph();
        return;
    }

    // Models that cannot serve are not handed over: the verification gauge stays still, the title says why.
    const bool ready = core.isReadyToAuthenticate() && core.faceFilesCheck().ready();
    const std::string userModel = ready ? core.SessionGuardCore::userModelPath() : std::string();
    graphManager->setupFilters(FaceVerificatorGraphManager::Use::Enrollment, core.captureConfiguration(),
                               ready ? &userModel : nullptr);

    if (!graphManager->start()) {
        log("Failed to start the graph manager");
        wxStaticText* text = new wxStaticText(
            innerPanel, wxID_ANY,
            "Your webcam is already used by another application!\n\nClose it if you want to update your model!\n\n"
            "Note: you'll have to re-open the Settings window after the closing of\nthe other application");
        showFailure(text);
        releaseGraph();
        return;
    }
    // The video size may now come from the graph, so the layout is done again. The page size is
    // kept only if it still holds innerPanel on both sides.
    onResize(GetSize());
    const wxSize page = GetSize(), inner = innerPanel->GetSize();
    if (page.x >= inner.x && page.y >= inner.y) setPageSize(page);
}

// The graph is destroyed before it is deleted. The queue is detached before the listeners are
// deleted, so no message reaches them after that.
void EnrollmentPanel::releaseGraph(Logger* logger) {
    if (graphManager) {
        graphManager->destroy();
        delete graphManager;
        graphManager = nullptr;
    }
    detachMessageQueue(this);
    deleteListeners(detectionLogic, verificationLogic, logger);
}

// The graph is stopped before release. The gauges are reset to red at their minimum, and only when
// they were created.
void EnrollmentPanel::stopFaceDetection() {
    log("Stopping the face detection...");
    LogIndent indent(logger());
    if (graphManager) graphManager->stop();
    releaseGraph(logger());
    if (detectionGauge) {
        detectionGauge->SetForegroundColour(*wxRED);
        detectionGauge->setValue(detectionGauge->getMinimum());
    }
    if (verificationGauge) {
        verificationGauge->SetForegroundColour(*wxRED);
        verificationGauge->setValue(verificationGauge->getMinimum());
    }
}

// Returns false, leaving the message unhandled, when no graph runs.
bool EnrollmentPanel::MSWWindowProc(UINT message, WPARAM wParam, LPARAM) {
    if (!graphManager || !graphManager->isRunning()) return false;
    SessionGuardCore& core = host().core();
    const Configuration& config = core.config;
    // The low 32 bits of wParam are read as signed, so negative scores survive; 0xFFFFFE0C gives
    // -500.
    const int value = static_cast<int32_t>(static_cast<uint32_t>(wParam));
    switch (message) {
    case WM_FACE_DETECTION:
        // The colour is chosen from the score against the bad and good detection thresholds.
        detectionGauge->colourByScore(value, gaugeThousandths(config.badDetectionConfidence),
                                      gaugeThousandths(config.goodDetectionConfidence));
        detectionGauge->setValue(value);
        detectionGauge->Refresh();
        return true;
    case WM_FACE_AUTHENTICATED:
        // An authenticated score below the good threshold is shown yellow, and green from it up.
        verificationGauge->SetForegroundColour(value < gaugeThousandths(config.goodVerificationConfidence)
                                                   ? wxTheColourDatabase->Find("YELLOW")
                                                   : *wxGREEN);
        verificationGauge->setValue(value);
        verificationGauge->Refresh();
        return true;
    case WM_FACE_NOT_AUTHENTICATED:
        verificationGauge->SetForegroundColour(*wxRED);
        verificationGauge->setValue(value);
        verificationGauge->Refresh();
        return true;
    case WM_FACE_CAPTURED: {
        if (!waitingForCapture) {
            // Written just before the wait was cancelled: nobody wants it.
            vision::removeSampleFiles(core.workFile(vision::kLastFace));
            return true;
        }
        // The flag and the timer are cleared first, so a late timeout cannot cancel a capture that
        // has arrived.
        waitingForCapture = false;
        captureTimer.Stop();
        if (wParam == CAPTURE_FAILED) {
            log("ERROR: The captured face could not be written in the working folder");
            endEnrollment("The captured face could not be saved, the enrollment was cancelled",
                          "The captured face could not be saved, the enrollment was cancelled", NIIF_ERROR);
            return true;
        }
        log("Event: A face was detected, will use it to enroll the user model");
        LogIndent indent(logger());
        // Building cannot be cancelled: the button is off until the thread ends.
        const bool update = core.canUpdateModel();
        enrollButton->SetLabel(update ? kUpdateLabel : kEnrollLabel);
        enrollButton->Disable();
        // Detection stops before the build, and endEnrollment starts it again.
        stopFaceDetection();
        // When the thread starts, the page stays busy until onEnrollmentDone; when it does not,
        // the page is restored at once.
        if (!EnrollmentThread::start(core, core.workFile(vision::kLastFace), update)) {
            log("ERROR: Failed to start the enrollment thread");
            endEnrollment(kNotBuilt, kNotBuilt, NIIF_ERROR);
        }
        return true;
    }
    default:
        return false;
    }
}

bool EnrollmentPanel::checkWindowsPassword() {
    std::string domain, user;
    host().core().currentWindowsUser(domain, user);
    const std::string password = passwordField->GetValue().ToStdString(wxConvUTF8);
    // An empty password is passed as its own flag, so judgeLogon can answer it differently.
    const LogonVerdict verdict = judgeLogon(host().logonUser(user, domain, password), password.empty());
    if (!verdict.opens) {
        if (!verdict.logLine.empty()) log(verdict.logLine);
        wxMessageBox(wxString::FromUTF8(verdict.text), wxString::FromUTF8(verdict.caption), wxOK | wxICON_ERROR, this);
    }
    // The field is cleared after every check, whether it passed or not.
    passwordField->SetValue("");
    passwordField->SetFocus();
    return verdict.opens;
}

void EnrollmentPanel::onEnrollButton(wxCommandEvent&) {
    if (waitingForCapture) {  // the button reads "Cancel" while the page waits for a face
        log("The enrollment was cancelled by the user");
        cancelCapture("The enrollment was cancelled");
        return;
    }
    // The password is checked before anything changes, including the check for running detection.
    if (!checkWindowsPassword()) return;
    SessionGuardCore& core = host().core();
    log("Starting the enrollment of the user model...");
    LogIndent indent(logger());
    const bool ready = core.canUpdateModel();
    log(ready ? "This is an adaptation of the existing model" : "This is the creation of a new model");
    if (!detectionLogic) {
        // Nothing can capture a face without a running detection.
        wxMessageBox("The face detection isn't running: select a camera in the settings first.",
                     kProductConstants[PC_TITLE], wxOK | wxICON_ERROR, this);
        return;
    }
    const wxString text = ready ? "Your model is being updated..." : "A new model is being created...";
    host().showBalloon(kProductConstants[PC_TITLE], text, 10000, NIIF_INFO);
    host().setTrayIcon("systrayBusy");
    title->SetLabel(text);
    SetCursor(*wxHOURGLASS_CURSOR);
    // While it waits for a face the page offers one way out: its own Cancel.
    enrollButton->SetLabel(kCancelLabel);
    deleteButton->Disable();
    // The dialog's buttons stay off and mayLeave stays false until endEnrollment.
    owner->disableButtons();
    mayLeave = false;
    waitingForCapture = true;
    // A weak detection may be background: a model built from it would accept anything but the user.
    detectionLogic->requestCapture(core.workFile(vision::kLastFace), core.config.goodDetectionConfidence);
    // The timeout fires once; onCaptureTimeout ignores it if the capture has already come.
    captureTimer.StartOnce(captureTimeoutMs);
    onResize(GetSize());
}

void EnrollmentPanel::onCaptureTimeout(wxTimerEvent&) {
    if (!waitingForCapture) return;
    log("WARNING: No face was captured in time, the enrollment is cancelled");
    cancelCapture("No face was found in front of the camera, the enrollment was cancelled");
}

// The flag is cleared before endEnrollment, so a capture message arriving later is discarded.
void EnrollmentPanel::cancelCapture(const wxString& why) {
    captureTimer.Stop();
    waitingForCapture = false;
    endEnrollment(why, why, NIIF_WARNING);
}

void EnrollmentPanel::endEnrollment(const wxString& titleText, const wxString& balloon, unsigned balloonIcon) {
    // Read before the page restarts detection, to decide whether Delete is enabled.
    const bool ready = host().core().isReadyToAuthenticate();
    // Any pending capture request is dropped, so a later face is not written for this enrollment.
    if (detectionLogic) detectionLogic->cancelCapture();
    SetCursor(wxNullCursor);
    enrollButton->Enable();
    enrollButton->SetLabel(host().core().canUpdateModel() ? kUpdateLabel : kEnrollLabel);
    deleteButton->Enable(ready);
    title->SetLabel(titleText);
    owner->enableButtons();
    mayLeave = true;
    onResize(GetSize());
    owner->updateState();
    host().showBalloon(kProductConstants[PC_TITLE], balloon, 10000, balloonIcon);
    host().setTrayIcon(host().isEnabled() ? "systray" : "systrayDisabled");
    // Detection was stopped after a capture, so it is started again here; after a cancel or
    // timeout it may still be running.
    if (!isDetecting()) startFaceDetection();
}

void EnrollmentPanel::onEnrollmentDone(bool built) {
    log("Event: Enrollment done");
    LogIndent indent(logger());
    if (!built) {
        log("ERROR: The enrollment failed, the previous model is kept");
        endEnrollment(kNotBuilt, kNotBuilt, NIIF_ERROR);
        return;
    }
    endEnrollment("Your model is ready", "Your model is ready", NIIF_INFO);
}

void EnrollmentPanel::onDeleteButton(wxCommandEvent&) {
    // Nothing is erased until both the confirmation and the password check pass.
    wxMessageDialog ask(this, "Do you really want to erase your face model?", "Warning",
                        wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
    if (ask.ShowModal() != wxID_YES) {
        passwordField->SetValue("");
        passwordField->SetFocus();
        return;
    }
    if (!checkWindowsPassword()) return;
    log("Erasing the user model...");
    LogIndent indent(logger());
    // The graph, which was given the user model path, is stopped before the model files are
    // removed.
    stopFaceDetection();
    enrollButton->SetLabel(kEnrollLabel);
    deleteButton->Disable();
    const std::string folder = host().core().userFolderPath();
    // With no user folder, nothing is removed and detection restarts unchanged.
    if (!folder.empty()) {
        removeFolderFiles(folder + "/models");
        removeFolderFiles(folder + "/images");
        removeFolderFiles(folder + "/data");
    }
    // Pending events run before detection restarts with no model.
    wxTheApp->Yield();
    startFaceDetection();
}
