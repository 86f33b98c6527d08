' Conversion members: no reader, no card command, error properties left as they were.
' The script host under Wine has no ChrW or AscW: the euro sign is Chr(128) of the ANSI code
' page 1252.
Dim c, s, euro
Set c = CreateObject("Pelm.nvAmbrel")
euro = Chr(128)
c.ClearAllError
c.State = 0   ' refused by the card: a status word to keep
Errors c, ACI_ERROR_TRANS_FAILED, &H6985, 0, "before the conversions"

Shows c.UnicodeStringToVariantByteArray(euro), "UI1[lb=1,n=2] AC20", "the euro sign's UTF-16 bytes"
Shows c.StringToVariantByteArray("AB" & euro), "UI1[lb=1,n=3] 4142AC", "8-bit: the low byte of each character"
Shows c.UnicodeStringToVariantByteArray("AB" & euro), "UI1[lb=1,n=6] 41004200AC20", "16-bit: low byte first"
Shows c.StringToVariantByteArray(CLng(1)), "UI1[lb=1,n=4] 01000000", "a long's own bytes"
Shows c.StringToVariantByteArray(""), "UI1[lb=1,n=0]", "an empty string"
Shows c.StringToVariantByteArray(True), "EMPTY", "a boolean is not converted"
Shows c.StringToVariantByteArray(Array(1, 2)), "EMPTY", "an array of VARIANTs carries pointers, not data"
s = c.VariantToString(Bytes("41E9"))
Eq Len(s), 2, "VariantToString length"
Shows c.UnicodeStringToVariantByteArray(s), "UI1[lb=1,n=4] 4100E900", "one character a byte, of the same value"
Shows c.UnicodeStringToVariantByteArray(c.VariantToString("AB" & euro)), "UI1[lb=1,n=6] 41004200AC00", _
      "VariantToString of a string keeps the low bytes"
Eq c.UnicodeVariantToString("AB" & euro), "AB" & euro, "UnicodeVariantToString of a string"
Eq Len(c.UnicodeVariantToString(Bytes("41004200"))), 4, "UnicodeVariantToString of bytes: the flag acts on strings only"
Eq c.VariantToString(True), "", "VariantToString of a boolean"
Errors c, ACI_ERROR_TRANS_FAILED, &H6985, 0, "after the conversions"

Finish
