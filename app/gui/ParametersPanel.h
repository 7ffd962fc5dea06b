#pragma once
// The "Settings" page: the two inactivity delays and the capture device.
#include <wx/choice.h>
#include <wx/spinctrl.h>

#include <string>
#include <vector>

#include "app/gui/SettingsPanel.h"

class ParametersPanel : public SettingsPanel {
public:
    enum { ID_CAMERA = 6001 };

    explicit ParametersPanel(SettingsDialog* owner);

    bool applyChanges() override;
    bool hasChanged() override;
    void onValueChanged(wxCommandEvent& event);

    wxSpinCtrl* idleDelayField = nullptr;
    wxSpinCtrl* cameraDelayField = nullptr;
    wxChoice* cameraChoice = nullptr;
    bool cameraChanged = false;

    // The entries of cameraChoice show a long name cut short; each stands for its whole name.
    static wxString shownCameraName(const std::string& name);
    std::string selectedCamera() const;

private:
    std::vector<std::string> cameraNames;  // the whole name of each entry of cameraChoice

    ParametersPanel() = default;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(ParametersPanel);
    wxDECLARE_EVENT_TABLE();
};
