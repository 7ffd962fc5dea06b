// A PAM module for the password check's tests: after the password, it asks a visible question (a
// one-time code, as a second factor does) and accepts only "123456".
#include <cstdlib>
#include <cstring>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pam, int, int, const char**) {
    char* answer = nullptr;
    if (pam_prompt(pam, PAM_PROMPT_ECHO_ON, &answer, "One-time code: ") != PAM_SUCCESS) return PAM_AUTH_ERR;
    const bool right = answer && std::strcmp(answer, "123456") == 0;
    std::free(answer);
    return right ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }

}  // extern "C"
