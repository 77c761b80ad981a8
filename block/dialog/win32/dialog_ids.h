/* Names shared by the dialog's resource script and its code; windres reads
   this file too, so it holds nothing but #defines. */
#ifndef OSTREL_DIALOG_IDS_H
#define OSTREL_DIALOG_IDS_H

#define OSTREL_DIALOG_RESOURCE "TOSTRELDIALOG"

/* Button1 is IDOK, so Enter on the default button is OK. Button2 has an id of
   its own: the dialog manager sends IDCANCEL for Escape, and Escape must not
   close this dialog. */
#define IDC_BUTTON2 1002
#define IDC_GROUPBOX2 1003
#define IDC_LABEL2 1004
#define IDC_MEMO1 1005

#endif
