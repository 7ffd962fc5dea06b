#pragma once
// The few calls of GLib, GTK and GDK (which the toolkit runs on) that the toolkit does not wrap, with
// their objects as opaque pointers, declared once so that every caller agrees on their signatures.

extern "C" {
// GLib's main loop: sources for a readable descriptor and for a signal (its own handler only wakes
// the loop, which then calls ours).
unsigned g_unix_fd_add(int fd, int condition, int (*function)(int, int, void*), void* data);
unsigned g_unix_signal_add(int signum, int (*handler)(void*), void* data);
int g_source_remove(unsigned tag);

void gtk_widget_realize(void* widget);
void* gtk_widget_get_window(void* widget);
void gtk_window_close(void* window);
void gtk_drag_dest_unset(void* widget);
// The toolkit's event being handled (to be freed), and its modifiers and layout group (bits 13-14).
void* gtk_get_current_event();
int gdk_event_get_state(const void* event, unsigned* state);
void gdk_event_free(void* event);

void* gdk_window_get_display(void* window);
void* gdk_display_get_default();
// Errors of the requests between the two are ignored (a window another client destroyed meanwhile).
void gdk_x11_display_error_trap_push(void* display);
void gdk_x11_display_error_trap_pop_ignored(void* display);
// Every X event of the toolkit's connection, before the toolkit's own handling (0: handled on).
void gdk_window_add_filter(void* window, int (*filter)(void* xevent, void* event, void* data), void* data);
void gdk_window_remove_filter(void* window, int (*filter)(void* xevent, void* event, void* data), void* data);
void* gdk_x11_display_get_xdisplay(void* display);
unsigned long gdk_x11_window_get_xid(void* window);
// GDK's seat grabs the devices as the toolkit reads them (XInput2).
void* gdk_display_get_default_seat(void* display);
int gdk_seat_grab(void* seat, void* window, int capabilities, int ownerEvents, void* cursor, void* event,
                  void* prepare, void* prepareData);
void gdk_seat_ungrab(void* seat);
}
