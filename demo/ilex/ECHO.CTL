; area  directory       tag
5  C:\MSGS\DEMO\  DEMOECHO
9  C:\MSGS\OTHER\ OTHERECHO
