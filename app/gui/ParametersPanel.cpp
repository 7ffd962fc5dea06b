/*
 * Builds the settings dialog's "Settings" page: two spin fields for the idle delays in seconds and
 * a camera choice filled from the capture devices that a graph manager enumerates. The constructor
 * loads the fields from the core's configuration, which keeps the delays in milliseconds;
 * hasChanged compares the fields with it, and applyChanges writes them back and records whether
 * the camera changed. Any edit on the page calls notifyChanged. cameraNames keeps the full device
 * names in list order, so a selection index leads back to the full name while the choice shows
 * shortened ones.
 */
#include "app/gui/ParametersPanel.h"

#include <algorithm>

#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/core/SessionGuardCore.h"
#include "app/gui/SettingsDialog.h"
#include "src/DSF_GraphManager.h"
#include "src/Logger.h"

wxIMPLEMENT_DYNAMIC_CLASS(ParametersPanel, SettingsPanel);

// EVT_TEXT with wxID_ANY catches text events from any control on the page, not only one field.
wxBEGIN_EVENT_TABLE(ParametersPanel, SettingsPanel)
    EVT_TEXT(wxID_ANY, ParametersPanel::onValueChanged)
    EVT_CHOICE(ParametersPanel::ID_CAMERA, ParametersPanel::onValueChanged)
wxEND_EVENT_TABLE()

namespace {
wxSpinCtrl* delayField(wxWindow* parent) {
    // The 0 to 100 range given here is replaced at once by SetRange.
    wxSpinCtrl* field = new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                       100, 0, "wxSpinCtrl");
    field->SetRange(kMinDelaySeconds, kMaxDelaySeconds);
    // 70 pixels, or what the toolkit needs at least: GTK 3 puts both arrows beside the number, and a
    // field narrower than its own minimum makes it complain at every layout.
    field->InvalidateBestSize();
    field->SetMinSize(wxSize(std::max(70, field->GetBestSize().x), -1));
    return field;
}
}  // namespace

ParametersPanel::ParametersPanel(SettingsDialog* owner) : SettingsPanel(owner) {
    Configuration& config = host().core().config;
    log("Creating the 'Parameters' panel...");
    LogIndent indent(logger());

    wxGridBagSizer* sizer = new wxGridBagSizer(10, 10);
    wxStaticText* title = new wxStaticText(this, wxID_ANY, "Settings");
    wxFont bold = title->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPointSize(bold.GetPointSize() + 1);
    title->SetFont(bold);
    sizer->Add(title, wxGBPosition(0, 0), wxGBSpan(1, 3), wxALIGN_CENTER_VERTICAL);

    sizer->Add(new wxStaticText(this, wxID_ANY, "Delay of inactivity before locking the session (in seconds):"),
               wxGBPosition(1, 0), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    idleDelayField = delayField(this);
    sizer->Add(idleDelayField, wxGBPosition(1, 1), wxGBSpan(1, 2), wxEXPAND);

    sizer->Add(new wxStaticText(this, wxID_ANY, "Delay of inactivity before disabling the camera (in seconds):"),
               wxGBPosition(2, 0), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    cameraDelayField = delayField(this);
    sizer->Add(cameraDelayField, wxGBPosition(2, 1), wxGBSpan(1, 2), wxEXPAND);

    sizer->Add(new wxStaticText(this, wxID_ANY, "Camera device:"), wxGBPosition(3, 0), wxDefaultSpan,
               wxALIGN_CENTER_VERTICAL);
    cameraChoice = new wxChoice(this, ID_CAMERA);
    sizer->Add(cameraChoice, wxGBPosition(3, 1), wxGBSpan(1, 2), wxEXPAND);

    // Integer division truncates: a stored 90500 ms shows as 90 seconds.
    idleDelayField->SetValue(static_cast<int>(config.idleDelay / 1000));
    cameraDelayField->SetValue(static_cast<int>(config.verificationIdleDelay / 1000));

    DirectShowFramework::GraphManager devices(nullptr);
    cameraNames = devices.enumerateVideoCaptureDevices();
    for (const std::string& name : cameraNames) cameraChoice->Append(shownCameraName(name));
    // With no device the choice stays empty and disabled; otherwise a configured name that is
    // empty or no longer listed selects the first device.
    if (cameraNames.empty()) {
        cameraChoice->Disable();
    } else if (config.cameraName.empty()) {
        cameraChoice->SetSelection(0);
    } else {
        const auto at = std::find(cameraNames.begin(), cameraNames.end(), config.cameraName);
        const int found = at == cameraNames.end() ? wxNOT_FOUND : static_cast<int>(at - cameraNames.begin());
        if (found == wxNOT_FOUND) {
            log("The configured capture device isn't available anymore, the first one will be used instead");
            // The selection now differs from the configured name, so hasChanged reports a change
            // until it is applied.
            cameraChoice->SetSelection(0);
        } else {
            cameraChoice->SetSelection(found);
        }
    }

    SetSizer(sizer);
    SetMinSize(sizer->GetMinSize());
    SetSize(sizer->GetMinSize());
}

bool ParametersPanel::hasChanged() {
    const Configuration& config = host().core().config;
    // With no camera listed, a configured name still counts as a change, because applyChanges
    // would clear it.
    if (cameraChoice->GetCount() > 0) {
        if (selectedCamera() != config.cameraName) return true;
    } else if (!config.cameraName.empty()) {
        return true;
    }
    // The fields hold seconds and the configuration holds milliseconds: 45 in the field matches an
    // idleDelay of 45000.
    return static_cast<uint32_t>(idleDelayField->GetValue()) * 1000 != config.idleDelay ||
           static_cast<uint32_t>(cameraDelayField->GetValue()) * 1000 != config.verificationIdleDelay;
}

bool ParametersPanel::applyChanges() {
    Configuration& config = host().core().config;
    config.idleDelay = static_cast<uint32_t>(idleDelayField->GetValue()) * 1000;
    config.verificationIdleDelay = static_cast<uint32_t>(cameraDelayField->GetValue()) * 1000;
    // cameraChanged is only ever set here, never cleared, so it stays true for the rest of the
    // dialog.
    if (cameraChoice->GetCount() > 0) {
        const std::string selected = selectedCamera();
        if (selected != config.cameraName) {
            config.cameraName = selected;
            cameraChanged = true;
        }
    } else {
        // Once changed in this dialog, the camera stays changed: an earlier apply may have set it.
        cameraChanged |= !config.cameraName.empty();
        config.cameraName.clear();
    }
    log("Applying parameters change...");
    LogIndent indent(logger());
    log("Application idle delay: " + std::to_string(config.idleDelay));
    log("Verification idle delay: " + std::to_string(config.verificationIdleDelay));
    log("Verification world model: " + config.worldModel);
    log("Camera: " + config.cameraName + (cameraChanged ? " (Changed)" : ""));
    log("Video format: " + config.getFormat());
    return true;
}

void ParametersPanel::onValueChanged(wxCommandEvent&) { notifyChanged(); }

wxString ParametersPanel::shownCameraName(const std::string& name) {
    // A name may be as long as a camera's limit: whole, it would widen the page past the screen.
    const size_t kShown = 48;
    const wxString whole = wxString::FromUTF8(name);
    // Length counts wxString characters: a 60-character name shows as its first 48 characters plus
    // an ellipsis, 49 in all.
    return whole.length() <= kShown ? whole : whole.Left(kShown) + wxString::FromUTF8("\u2026");
}

std::string ParametersPanel::selectedCamera() const {
    // No selection (wxNOT_FOUND, -1) or an index past the list yields an empty name, which
    // applyChanges would store.
    const int at = cameraChoice->GetSelection();
    return at >= 0 && static_cast<size_t>(at) < cameraNames.size() ? cameraNames[static_cast<size_t>(at)]
                                                                   : std::string();
}
