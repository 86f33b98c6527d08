' Generic transactions from script variables: the count check and the typed values that come
' back in the parameters.
Dim c, r, b, i, s, big
Set c = CreateObject("Pelm.nvAmbrel")

' The count check: exactly Param1 to Param<count> written since the last checked transaction.
c.Param1 = 1
c.Param2 = 2
Eq c.Transaction(&HC0, 0, 1), ACI_ERROR_PARM, "mask 3, count 1"
Eq c.Transaction(&HC0, 0, 13), ACI_ERROR_PARM, "count 13"
Eq c.Transaction(&HC0, 0, -1), ACI_ERROR_PARM, "count -1"
Eq c.SW1SW2, 36864, "no command for a refused count"
r = c.Transaction(&HC0, 0, 2)
Check r <> ACI_ERROR_PARM, "the kept mask passes count 2: " & Hex(r)
Eq c.SW1SW2, &H6700, "the card refuses the state command with data"
Eq c.Transaction(&HC0, 0, 2), ACI_ERROR_PARM, "the check cleared the mask"
c.Param2 = 5
Eq c.Transaction(&HC0, 0, 2), ACI_ERROR_PARM, "only Param2 written"
c.Param1 = 1
c.Param3 = 3
Eq c.Transaction(&HC0, 0, 2), ACI_ERROR_PARM, "Param1 to Param3 written, count 2"
Check c.Transaction(&HC0, 0, 3) <> ACI_ERROR_PARM, "count 3 passes"
Check c.Transaction(&HC0, 0, 0) <> ACI_ERROR_PARM, "count 0 with nothing written passes"

' Values written from variables are copied: changing the variable afterwards changes nothing.
b = CByte(0)
i = CInt(0)
c.Param1 = b
c.Param2 = i
b = 99
i = 99
Eq c.Transaction2(&HC0, 0, 0, 0, 0, -1, 2), 0, "state command"
Shows c.Param1, "UI1 3", "state byte"
Shows c.Param2, "I2 258", "version word"

' A string goes out as a block and comes back as a string; a byte array as a byte array.
s = "HELLO"
c.Param1 = s
Eq c.Transaction2(&HC0, 6, 1, 0, -1, -2, 1), 0, "write EEPROM from a string"
Shows c.ReadEeprom(256, 5), "UI1[lb=1,n=5] 48454C4C4F", "written by the transaction"
s = ""
c.Param1 = s
Eq c.Transaction2(&HC0, 8, 1, 0, -1, 5, 1), 0, "read EEPROM into a string"
Shows c.Param1, "BSTR HELLO", "string back"
c.Param1 = c.StringToVariantByteArray("")
Eq c.Transaction2(&HC0, 8, 1, 0, -1, 5, 1), 0, "read EEPROM into a byte array"
Shows c.Param1, "UI1[lb=1,n=5] 48454C4C4F", "byte array back"

' Long, single and double (which comes back as a single).
Eq c.WriteEeprom(&H110, Bytes("3FC00000")), 0, "WriteEeprom of a float's bytes"
c.Param1 = CLng(0)
Eq c.Transaction2(&HC0, 8, 1, &H10, 0, -1, 1), 0, "read into a long"
Shows c.Param1, "I4 1069547520", "long back"
c.Param1 = CSng(0)
Eq c.Transaction2(&HC0, 8, 1, &H10, 0, -1, 1), 0, "read into a single"
Shows c.Param1, "R4 1.5", "single back"
c.Param1 = CDbl(0)
Eq c.Transaction2(&HC0, 8, 1, &H10, 0, -1, 1), 0, "read into a double"
Shows c.Param1, "R4 1.5", "double back as a single"

' Refused parameters: no card command.
c.ClearAllError
c.Param1 = True
Eq c.Transaction(&HC0, 0, 1), ACI_ERROR_PARM, "a boolean parameter"
Eq c.SW1SW2, 36864, "no command for a boolean"
big = String(256, "A")
c.Param1 = big
Eq c.Transaction(&HC0, 6, 1), ACI_ERROR_PARM, "a string of 256 characters"
' A failed command leaves the parameters as written.
c.Param1 = CLng(7)
Eq c.Transaction2(&HC0, 8, &H20, 0, 0, -1, 1), ACI_ERROR_TRANS_FAILED, "read outside the EEPROM"
Eq c.SW1SW2, &H6A02, "outside the EEPROM"
Shows c.Param1, "I4 7", "parameter kept after a failure"

' All twelve: Param8 sits between Param4 and Param5 in the dispatch order, which the
' count check does not care about.
c.Param1 = CByte(1) : c.Param2 = CByte(2) : c.Param3 = CByte(3) : c.Param4 = CByte(4)
c.Param5 = CByte(5) : c.Param6 = CByte(6) : c.Param7 = CByte(7) : c.Param8 = CByte(8)
c.Param9 = CByte(9) : c.Param10 = CByte(10) : c.Param11 = CByte(11) : c.Param12 = CByte(12)
r = c.Transaction2(&HC0, 0, 0, 0, 0, -1, 12)
Check r <> ACI_ERROR_PARM, "twelve parameters pass the check: " & Hex(r)
Shows c.Param8, "UI1 8", "Param8"
Shows c.Param12, "UI1 12", "Param12"

Finish
