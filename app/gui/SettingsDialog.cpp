/*
 * Builds and runs the modal settings window: a listbook of three pages (enrollment, settings,
 * help) with Save, Apply and Cancel buttons. Each page is a SettingsPanel. Its hasChanged decides
 * whether Apply is enabled, and its applyChanges runs in page order before the user's
 * configuration file is written through the host's core. The pages' mayLeave and mayEnter flags
 * can veto a page switch, and entering or leaving the enrollment page starts or stops its face
 * detection. Save ends the modal loop with wxID_OK only after a successful save, and a close
 * request is vetoed while Save is disabled.
 */
#include "app/gui/SettingsDialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "app/core/ProductConstants.h"
#include "app/core/SessionGuardCore.h"
#include "app/gui/EnrollmentPanel.h"
#include "app/gui/HelpPanel.h"
#include "app/gui/ParametersPanel.h"
#include "app/gui/Resources.h"
#include "src/Logger.h"

wxIMPLEMENT_DYNAMIC_CLASS(SettingsDialog, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(SettingsDialog, wxPropertySheetDialog)
    EVT_BUTTON(wxID_OK, SettingsDialog::onSave)
    EVT_BUTTON(wxID_NO, SettingsDialog::onApply)
    EVT_CLOSE(SettingsDialog::onClose)
    EVT_LISTBOOK_PAGE_CHANGING(SettingsDialog::ID_BOOK, SettingsDialog::onPageChanging)
    EVT_LISTBOOK_PAGE_CHANGED(SettingsDialog::ID_BOOK, SettingsDialog::onPageChanged)
wxEND_EVENT_TABLE()

wxBookCtrlBase* SettingsDialog::CreateBookCtrl() {
    // wxLB_TOP puts the page list with its icons above the pages; ID_BOOK ties the event table's
    // page-change handlers to this book.
    return new wxListbook(this, ID_BOOK, wxDefaultPosition, wxDefaultSize, wxLB_TOP);
}

SettingsDialog::SettingsDialog(SettingsHost& host, wxWindow* parent, int initialPage) : windowHost(&host) {
    Create(parent, wxID_ANY, kProductConstants[PC_SETTINGS_TITLE], wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE, "dialog");
    SetIcon(loadIconResource("application"));

    // The wxNO button is relabelled Apply below, and EVT_BUTTON(wxID_NO) sends its clicks to
    // onApply; it starts disabled until a page reports a change.
    CreateButtons(wxOK | wxNO | wxCANCEL);
    for (wxWindow* child : GetChildren()) {
        wxButton* button = dynamic_cast<wxButton*>(child);
        if (!button) continue;
        if (button->GetId() == wxID_OK) {
            button->SetLabel("Save");
            save = button;
        } else if (button->GetId() == wxID_NO) {
            button->SetLabel("Apply");
            apply = button;
            apply->Disable();
        } else if (button->GetId() == wxID_CANCEL) {
            cancel = button;
        }
    }
    // The standard button row may sit in a sizer of its own rather than directly in the dialog.
    if (!save || !apply || !cancel) {
        if (!save) save = dynamic_cast<wxButton*>(FindWindow(wxID_OK));
        if (!apply) {
            apply = dynamic_cast<wxButton*>(FindWindow(wxID_NO));
            if (apply) {
                apply->SetLabel("Apply");
                apply->Disable();
            }
        }
        if (!cancel) cancel = dynamic_cast<wxButton*>(FindWindow(wxID_CANCEL));
        if (save) save->SetLabel("Save");
    }

    // The images are added in a fixed order: 0 enrollment, 1 enrollment_gray, 2 parameters, 3
    // help. The AddPage calls and updateState pick icons by these indices.
    images = new wxImageList(48, 48, true, 1);
    for (const char* name : {"enrollment", "enrollment_gray", "parameters", "help"}) {
        wxBitmap bitmap = loadBitmapResource(name);
        if (!bitmap.IsOk()) bitmap = wxBitmap(48, 48);  // keeps the image indices in place
        images->Add(bitmap);
    }
    book()->SetImageList(images);

    pages[0] = new EnrollmentPanel(this);
    book()->AddPage(pages[0], "Enrollment", false, 0);
    // The first page added becomes the selection; where the book does so without its change
    // notifications, the enrollment page is started as they would have started it.
    if (!pageChangeSeen && book()->GetSelection() == 0) enrollmentPage()->startFaceDetection();
    pages[1] = new ParametersPanel(this);
    book()->AddPage(pages[1], "Settings", false, 2);
    pages[2] = new HelpPanel(this);
    book()->AddPage(pages[2], "Help", false, 3);

    LayoutDialog();

    // Every page gets the largest width and the largest height, each taken separately: pages of
    // 400x300 and 350x420 both become 400x420.
    wxSize largest(0, 0);
    for (SettingsPanel* p : pages) {
        const wxSize s = p->GetSize();
        largest.x = std::max(largest.x, s.x);
        largest.y = std::max(largest.y, s.y);
    }
    for (SettingsPanel* p : pages) p->setPageSize(largest);

    // This runs before the selection is set, so mayEnter is already decided when onPageChanging
    // checks an initialPage of 0.
    updateState();
    book()->SetSelection(initialPage);
}

SettingsDialog::~SettingsDialog() {
    // The pages go with the window tree; the enrollment page stops its detection on its way out.
    if (book()) book()->SetImageList(nullptr);
    // The book was given the list with SetImageList, which does not hand over ownership, so the
    // list is detached first and then deleted here.
    delete images;
}

EnrollmentPanel* SettingsDialog::enrollmentPage() const { return static_cast<EnrollmentPanel*>(pages[0]); }
ParametersPanel* SettingsDialog::parametersPage() const { return static_cast<ParametersPanel*>(pages[1]); }

// runSettingsDialog reads this after ShowModal returns and before it deletes the dialog.
bool SettingsDialog::isCameraChanged() const { return parametersPage() && parametersPage()->cameraChanged; }

void SettingsDialog::onEnrollmentDone(bool built) {
    if (enrollmentPage()) enrollmentPage()->onEnrollmentDone(built);
}

void SettingsDialog::disableButtons() {
    if (save) save->Disable();
    if (apply) apply->Disable();
    if (cancel) cancel->Disable();
}

void SettingsDialog::enableButtons() {
    if (save) save->Enable();
    if (cancel) cancel->Enable();
    updateApplyButton();
}

void SettingsDialog::updateApplyButton() {
    bool changed = false;
    for (SettingsPanel* p : pages) {
        if (p && p->hasChanged()) {
            changed = true;
            break;
        }
    }
    if (apply) apply->Enable(changed);
}

void SettingsDialog::updateState() {
    SessionGuardCore& core = host().core();
    // The enrollment page can be entered only with a camera and no adaptation running; otherwise
    // its icon switches to the gray image at index 1.
    const bool usable = core.isCameraAvailable() && !core.adaptationRunning;
    if (book() && book()->GetPageCount() > 0) book()->SetPageImage(0, usable ? 0 : 1);
    if (pages[0]) pages[0]->mayEnter = usable;
    updateApplyButton();
}

void SettingsDialog::onPageChanging(wxBookCtrlEvent& event) {
    const int from = event.GetOldSelection(), to = event.GetSelection();
    // The old selection is -1 when no page was selected yet; the range check keeps pages[] indexed
    // within its three entries.
    if (from >= 0 && from < 3 && pages[from] && !pages[from]->mayLeave) {
        event.Veto();
        return;
    }
    if (to == 0 && pages[0] && !pages[0]->mayEnter) {
        event.Veto();
        return;
    }
    // onPageChanged clears this hourglass; a vetoed change returns before setting it.
    SetCursor(*wxHOURGLASS_CURSOR);
}

void SettingsDialog::onPageChanged(wxBookCtrlEvent& event) {
    pageChangeSeen = true;
    const int from = event.GetOldSelection(), to = event.GetSelection();
    // Detection stops on the page being left before it starts on the page entered. pageChangeSeen
    // tells the constructor that these notifications have run.
    if (from == 0 && enrollmentPage()) enrollmentPage()->stopFaceDetection();
    if (to == 0 && enrollmentPage()) enrollmentPage()->startFaceDetection();
    SetCursor(wxNullCursor);
}

void SettingsDialog::onApply(wxCommandEvent&) { applyAndSave(); }

// Pages apply in order 0, 1, 2. The first page that refuses stops the later ones and nothing is
// saved, though the earlier pages' applyChanges have already run.
bool SettingsDialog::applyAndSave() {
    SetCursor(*wxHOURGLASS_CURSOR);
    for (SettingsPanel* p : pages) {
        if (!p->applyChanges()) {
            SetCursor(wxNullCursor);
            return false;
        }
    }
    SessionGuardCore& core = host().core();
    const std::string path = core.configFilePath();
    std::string why;
    const bool saved = core.config.save(path, core.logger, &why);
    // updateState refreshes the enrollment icon, its mayEnter flag and the Apply button on both
    // outcomes; a failed save then turns Apply on again below.
    updateState();
    SetCursor(wxNullCursor);
    if (!saved) {
        // The settings hold for this run only; Apply stays on so that the user can try again.
        if (core.logger) core.logger->log("ERROR: Failed to save the configuration file " + path + ": " + why);
        if (apply) apply->Enable();
        wxMessageBox(wxString::Format("Your settings could not be saved to the file '%s': %s. They apply until %s "
                                      "exits.",
                                      wxString::FromUTF8(path), wxString::FromUTF8(why), kProductConstants[PC_PRODUCT]),
                     kProductConstants[PC_TITLE], wxOK | wxICON_ERROR, this);
        return false;
    }
    if (apply) apply->Disable();
    return true;
}

void SettingsDialog::onSave(wxCommandEvent&) {
    // A failed save keeps the dialog open after its message; Cancel still leaves.
    if (!applyAndSave()) return;
    // Validate and TransferDataFromWindow run the validators of the dialog's windows. If either
    // fails, the dialog stays open even though the file was already saved.
    if (Validate() && TransferDataFromWindow()) EndModal(wxID_OK);
}

void SettingsDialog::onClose(wxCloseEvent& event) {
    // While an enrollment runs the buttons are off and the window stays open.
    if (save && save->IsEnabled()) {
        if (IsModal())
            EndModal(wxID_CANCEL);
        else
            Destroy();
    } else if (event.CanVeto()) {
        // A close that cannot be vetoed goes ahead without ending the modal loop here.
        event.Veto();
    }
}
