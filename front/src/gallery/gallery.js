import '../shared/filetypes.css';
import '../shared/glass.css';
import './gallery.css';
import { keepPageInApp } from '../shared/filetypes.js';

keepPageInApp();
